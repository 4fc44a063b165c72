#include "signals/stretched_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "signals/signal.h"
#include "signals/target_clones.h"

namespace {

// What the stretches made ahead of the writer may hold at once, whatever the
// number of cores: at least one job, and then as many as fit.
constexpr std::int64_t BufferBudgetBytes = std::int64_t{8} << 20;
// Threads at once even where their jobs hold little (measuring a peak):
// each thread's stack and its blocks count too.
constexpr int MaxThreads = 8;

// The threads to use of those a render may: each costs its stack and blocks.
int ThreadsOf(const RenderThreads& workers) { return std::clamp(workers.Count, 1, MaxThreads); }

std::int64_t StretchCount(std::int64_t frames) { return (frames + StretchFrames - 1) / StretchFrames; }

std::int64_t StretchLength(std::int64_t frames, std::int64_t index) {
  return std::min(StretchFrames, frames - index * StretchFrames);
}

// As many side by side as the source would have, halved until every worker
// has a group of its own and two groups' bytes (`stretchBytes` each
// stretch) fit the budget.
int Together(const SignalSource& source, std::int64_t frames, int workers, std::int64_t stretchBytes) {
  int together = std::max(1, source.StretchesTogether());
  while (together > 1 && (StretchCount(frames) < std::int64_t{together} * workers ||
                          2 * together * stretchBytes > BufferBudgetBytes))
    together /= 2;
  return together;
}

// Runs make(job) for every job (of `together` stretches) on `threads`
// threads, this one among them, each placed first as `workers` says, and
// hands the results to use(result) in order; use returns false to stop.
// The thread that made a result hands it on itself once those before it
// are used, so no result waits for a thread to be scheduled just to pass
// it on, and no more results are held at once than there are threads.
template <typename Make, typename Use>
void ForEachJob(std::int64_t jobs, int threads, const RenderThreads& workers, Make make, Use use) {
  std::mutex guard;
  std::condition_variable turn;
  std::int64_t next = 0, used = 0;
  bool stop = false;
  std::exception_ptr failure;
  auto work = [&](int index) {
    if (workers.Place) workers.Place(index);
    for (;;) {
      std::unique_lock<std::mutex> lock(guard);
      if (stop || next == jobs) return;
      const std::int64_t job = next++;
      lock.unlock();
      try {
        auto result = make(job);
        lock.lock();
        turn.wait(lock, [&] { return used == job || stop; });
        if (stop) return;
        lock.unlock();
        const bool more = use(std::move(result));  // alone here: the others wait their turn
        lock.lock();
        ++used;
        stop = stop || !more;
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (!failure) failure = std::current_exception();
        stop = true;
      }
      turn.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads && i < jobs; ++i) {
    // Without a thread to spare the jobs are made by those there are.
    try {
      helpers.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// Buffers of one size, handed back once written: a fresh one for every
// stretch would be faulted in page by page each time.
class BufferPool {
 public:
  using Buffer = std::unique_ptr<std::uint8_t[]>;
  explicit BufferPool(std::size_t size) : Size(size) {}
  Buffer Take() {
    std::lock_guard<std::mutex> lock(Guard);
    if (Free.empty()) return Buffer(new std::uint8_t[Size]);
    Buffer buffer = std::move(Free.back());
    Free.pop_back();
    return buffer;
  }
  void Give(Buffer buffer) {
    std::lock_guard<std::mutex> lock(Guard);
    Free.push_back(std::move(buffer));
  }

 private:
  std::size_t Size;
  std::mutex Guard;
  std::vector<Buffer> Free;
};

// The cursors of stretches [first, first + count), read side by side in
// blocks from each stretch's first frame, as a SignalStream reads them; a
// shorter last stretch is read on past its end, and what lies beyond is
// not used.
class StretchGroup {
 public:
  StretchGroup(const SignalSource& source, std::int64_t first, int count) : Source(source) {
    std::vector<std::int64_t> starts;
    for (int k = 0; k < count; ++k) starts.push_back((first + k) * StretchFrames);
    Owned = source.OpenTogether(starts);
    for (int k = 0; k < count; ++k) {
      Cursors.push_back(Owned[static_cast<std::size_t>(k)].get());
      Blocks.emplace_back(RenderBlockFrames);
      Outs.push_back(Blocks.back().data());
    }
  }
  // Reads the group block by block to the end of its first stretch, the
  // longest, and hands each stretch's part that lies within it to
  // use(k, done, block, valid): stretch k's frames [done, done + valid).
  template <typename Use>
  void ReadAll(std::int64_t frames, std::int64_t first, Use use) {
    const std::int64_t longest = StretchLength(frames, first);
    for (std::int64_t done = 0; done < longest; done += RenderBlockFrames) {
      const int n = static_cast<int>(std::min<std::int64_t>(longest - done, RenderBlockFrames));
      Source.NextTogether(Cursors, Outs, n);
      for (std::size_t k = 0; k < Cursors.size(); ++k) {
        const std::int64_t valid = std::min<std::int64_t>(n, StretchLength(frames, first + static_cast<std::int64_t>(k)) - done);
        if (valid > 0) use(k, done, Outs[k], static_cast<int>(valid));
      }
    }
  }

 private:
  const SignalSource& Source;
  std::vector<std::unique_ptr<SignalCursor>> Owned;
  std::vector<SignalCursor*> Cursors;
  std::vector<std::vector<double>> Blocks;
  std::vector<double*> Outs;
};

// The largest magnitude among `n` values, four lanes at a time (with AVX2
// one instruction for the four): the largest is the same in any order.
QELTONE_TARGET_CLONES("avx2", "default")
double PeakOf(const double* values, int n) {
  using Doubles = double __attribute__((vector_size(32)));
  using Longs = std::int64_t __attribute__((vector_size(32)));
  constexpr std::int64_t NoSign = 0x7FFFFFFFFFFFFFFF;
  const Longs magnitude = {NoSign, NoSign, NoSign, NoSign};
  Doubles peak = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Doubles x;
    std::memcpy(&x, values + i, sizeof x);
    Longs bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= magnitude;
    std::memcpy(&x, &bits, sizeof x);
    peak = x > peak ? x : peak;
  }
  double result = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
  for (; i < n; ++i) result = std::max(result, std::fabs(values[i]));
  return result;
}

}  // namespace

double MeasurePeak(const SignalSource& source, std::int64_t frames, const RenderThreads& workers) {
  const int together = Together(source, frames, workers.Count, 0);
  const std::int64_t stretches = StretchCount(frames);
  double peak = 0;
  ForEachJob(
      (stretches + together - 1) / together, ThreadsOf(workers), workers,
      [&](std::int64_t job) {
        const std::int64_t first = job * together;
        const int count = static_cast<int>(std::min<std::int64_t>(together, stretches - first));
        StretchGroup group(source, first, count);
        double largest = 0;
        group.ReadAll(frames, first, [&](std::size_t, std::int64_t, const double* block, int valid) {
          largest = std::max(largest, PeakOf(block, valid));
        });
        return largest;
      },
      [&](double p) {
        peak = std::max(peak, p);
        return true;
      });
  return peak;
}

// The jobs of a render of single stretches: one a stretch, except that
// where a stretch can be started partway (SignalStream::CanStartWithin)
// those of the last round, fewer than the threads, are cut into pieces of
// whole blocks, so that the threads share them instead of all but a few
// waiting at the end.
class StretchPieces {
 public:
  StretchPieces(std::int64_t frames, int threads, bool cuttable)
      : Frames(frames), Stretches(StretchCount(frames)) {
    const std::int64_t left = cuttable ? Stretches % threads : 0;
    Whole = Stretches - left;
    Cuts = left > 0 ? (threads + left - 1) / left : 1;
  }
  std::int64_t Count() const { return Whole + (Stretches - Whole) * Cuts; }
  struct Piece {
    std::int64_t Stretch;
    std::int64_t From, To;  // frames within it
  };
  Piece At(std::int64_t job) const {
    if (job < Whole) return {job, 0, StretchLength(Frames, job)};
    const std::int64_t stretch = Whole + (job - Whole) / Cuts, part = (job - Whole) % Cuts;
    const std::int64_t length = StretchLength(Frames, stretch);
    const std::int64_t blocks = (length + RenderBlockFrames - 1) / RenderBlockFrames;
    auto bound = [&](std::int64_t p) { return std::min(length, p * blocks / Cuts * RenderBlockFrames); };
    return {stretch, bound(part), bound(part + 1)};
  }

 private:
  std::int64_t Frames, Stretches, Whole, Cuts;
};

RenderResult RenderStretches(const Signal& signal, const RenderThreads& workers, const ByteSink& sink) {
  const std::int64_t frames = signal.Frames.value_or(0);
  const std::int64_t stretches = StretchCount(frames);
  const int frameBytes = signal.FrameBytes();
  const std::int64_t stretchBytes = std::min(StretchFrames, frames) * frameBytes;
  const int together = Together(*signal.Source, frames, workers.Count, stretchBytes);
  const std::int64_t affordable = BufferBudgetBytes / std::max<std::int64_t>(1, stretchBytes * together);
  const int threads = static_cast<int>(std::clamp<std::int64_t>(affordable, 1, ThreadsOf(workers)));
  BufferPool pool(static_cast<std::size_t>(std::max<std::int64_t>(stretchBytes, 1)));
  const StretchPieces pieces(frames, threads, SignalStream::CanStartWithin(signal));

  struct Made {
    BufferPool::Buffer Bytes;
    std::size_t Size;
    std::int64_t Clipped;
  };
  RenderResult outcome{true, 0};
  ForEachJob(
      together == 1 ? pieces.Count() : (stretches + together - 1) / together, threads, workers,
      [&](std::int64_t job) {
        std::vector<Made> made;
        if (together == 1) {
          const StretchPieces::Piece piece = pieces.At(job);
          const auto count = static_cast<int>(piece.To - piece.From);
          made.push_back({pool.Take(), static_cast<std::size_t>(count) * static_cast<std::size_t>(frameBytes), 0});
          if (count == 0) return made;
          SignalStream stream(signal, piece.Stretch, piece.From);
          stream.Next(made[0].Bytes.get(), count);
          made[0].Clipped = stream.Clipped();
          return made;
        }
        const std::int64_t first = job * together;
        const int count = static_cast<int>(std::min<std::int64_t>(together, stretches - first));
        for (int k = 0; k < count; ++k)
          made.push_back({pool.Take(), static_cast<std::size_t>(StretchLength(frames, first + k) * frameBytes), 0});
        StretchGroup group(*signal.Source, first, count);
        std::vector<DitherSource> dither;
        for (int k = 0; k < count; ++k) dither.emplace_back(signal.DitherSeed, static_cast<std::uint64_t>(first + k));
        group.ReadAll(frames, first, [&](std::size_t k, std::int64_t done, const double* block, int valid) {
          made[k].Clipped += signal.Encoder.Encode(block, (first + static_cast<std::int64_t>(k)) * StretchFrames + done,
                                                   valid, made[k].Bytes.get() + done * frameBytes, dither[k]);
        });
        return made;
      },
      [&](std::vector<Made> made) {
        for (Made& m : made) {
          outcome.ClippedFrames += m.Clipped;
          if (outcome.Complete && m.Size > 0) outcome.Complete = sink(m.Bytes.get(), m.Size);
          pool.Give(std::move(m.Bytes));
        }
        return outcome.Complete;
      });
  return outcome;
}
