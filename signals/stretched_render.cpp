#include "signals/stretched_render.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "signals/signal.h"

namespace {

constexpr int BlockFrames = RenderBlockFrames;

std::int64_t StretchLength(std::int64_t frames, std::int64_t index) {
  return std::min(StretchFrames, frames - index * StretchFrames);
}

// Runs make(i) for every stretch i on the worker threads, at most a few
// ahead, and hands the results to use(i, result) in order.
template <typename Make, typename Use>
void ForEachStretch(std::int64_t frames, int workers, Make make, Use use) {
  const std::int64_t stretches = (frames + StretchFrames - 1) / StretchFrames;
  using Result = decltype(make(std::int64_t{0}));
  std::deque<std::future<Result>> pending;
  std::int64_t next = 0;
  for (std::int64_t i = 0; i < stretches; ++i) {
    while (next < stretches && static_cast<int>(pending.size()) < std::max(workers, 1) + 1) {
      // Without a thread to spare the stretch is made here, when its turn comes.
      try {
        pending.push_back(std::async(std::launch::async, make, next));
      } catch (const std::system_error&) {
        pending.push_back(std::async(std::launch::deferred, make, next));
      }
      ++next;
    }
    Result r = pending.front().get();
    pending.pop_front();
    if (!use(i, std::move(r))) {
      for (auto& p : pending) p.wait();
      return;
    }
  }
}

}  // namespace

double MeasurePeak(const SignalSource& source, std::int64_t frames, int workers) {
  double peak = 0;
  ForEachStretch(
      frames, workers,
      [&](std::int64_t index) {
        std::vector<double> block(BlockFrames);
        auto cursor = source.Open(index * StretchFrames);
        // Four running maxima, so that the comparisons do not wait on each other.
        double p[4] = {0, 0, 0, 0};
        for (std::int64_t left = StretchLength(frames, index); left > 0; left -= BlockFrames) {
          const int n = static_cast<int>(std::min<std::int64_t>(left, BlockFrames));
          cursor->Next(block.data(), n);
          for (int i = 0; i < n; ++i) p[i & 3] = std::max(p[i & 3], std::fabs(block[i]));
        }
        return std::max(std::max(p[0], p[1]), std::max(p[2], p[3]));
      },
      [&](std::int64_t, double p) {
        peak = std::max(peak, p);
        return true;
      });
  return peak;
}

RenderResult RenderStretches(const Signal& signal, int workers, const ByteSink& sink) {
  struct Made {
    std::vector<std::uint8_t> Bytes;
    std::int64_t Clipped;
  };
  const std::int64_t frames = signal.Frames.value_or(0);
  const int frameBytes = signal.FrameBytes();
  RenderResult outcome{true, 0};
  ForEachStretch(
      frames, workers,
      [&](std::int64_t index) {
        const std::int64_t length = StretchLength(frames, index);
        Made made{std::vector<std::uint8_t>(static_cast<std::size_t>(length * frameBytes)), 0};
        SignalStream stream(signal, index);
        stream.Next(made.Bytes.data(), static_cast<int>(length));
        made.Clipped = stream.Clipped();
        return made;
      },
      [&](std::int64_t, Made made) {
        outcome.ClippedFrames += made.Clipped;
        outcome.Complete = sink(made.Bytes.data(), made.Bytes.size());
        return outcome.Complete;
      });
  return outcome;
}
