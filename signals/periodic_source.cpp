#include "signals/periodic_source.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// One cycle of sine in 8192 steps, read with linear interpolation: the
// error stays below 1e-7 of the peak (-140 dB), under a 24-bit step.
constexpr int SineBits = 13;
constexpr int SineSize = 1 << SineBits;

const std::array<double, SineSize + 1>& SineCycle() {
  static const auto table = [] {
    std::array<double, SineSize + 1> t{};
    for (int i = 0; i <= SineSize; ++i) t[i] = std::sin(2 * M_PI * i / SineSize);
    return t;
  }();
  return table;
}

constexpr double Fraction(std::uint64_t phase) { return static_cast<double>(phase) * 0x1p-64; }

double Sine(std::uint64_t phase) {
  const auto& t = SineCycle();
  const auto i = static_cast<std::size_t>(phase >> (64 - SineBits));
  const double f = static_cast<double>((phase << SineBits) >> 11) * 0x1p-53;
  return t[i] + (t[i + 1] - t[i]) * f;
}

double Square(std::uint64_t phase) { return phase < (std::uint64_t{1} << 63) ? 1.0 : -1.0; }

double Triangle(std::uint64_t phase) {
  const double u = Fraction(phase);
  return u < 0.25 ? 4 * u : u < 0.75 ? 2 - 4 * u : 4 * u - 4;
}

double Sawtooth(std::uint64_t phase) {
  const double u = Fraction(phase);
  return u < 0.5 ? 2 * u : 1 - 2 * u;
}

// A log sweep's phases are made this far ahead, eight runs at a time
// (PhaseCursor::Phases): 256 KiB a cursor.
constexpr int PhasesAhead = 8 * LogRunFrames;

// Each thread keeps a cursor's phases, once it is done, for the next one it
// opens: fresh ones would be faulted in page by page for every stretch.
thread_local std::unique_ptr<std::uint64_t[]> sparePhases;

#if defined(__x86_64__)
// Eight lanes in GCC's and Clang's vector types; the gathers by intrinsic,
// with every lane asked for (the unmasked form trips GCC 12's
// uninitialised-value warning inside its own header).
__attribute__((target("avx512f,avx512dq"))) void SinesAvx512(const std::uint64_t* phases, int count, double* out) {
  using Words = std::uint64_t __attribute__((vector_size(64)));
  using Longs = std::int64_t __attribute__((vector_size(64)));
  using Doubles = double __attribute__((vector_size(64)));
  const double* t = SineCycle().data();
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    Words phase;
    std::memcpy(&phase, phases + i, sizeof phase);
    const auto index = reinterpret_cast<__m512i>(phase >> (64 - SineBits));
    const Doubles f = __builtin_convertvector(reinterpret_cast<Longs>((phase << SineBits) >> 11), Doubles) * 0x1p-53;
    const auto a = reinterpret_cast<Doubles>(_mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, index, t, 8));
    const auto b = reinterpret_cast<Doubles>(_mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, index, t + 1, 8));
    const Doubles sine = a + (b - a) * f;
    std::memcpy(out + i, &sine, sizeof sine);
  }
  for (; i < count; ++i) out[i] = Sine(phases[i]);
}
#endif

// The sines of `count` phases. With AVX-512 eight at a time, the table's
// pairs fetched by gathers: the same operations on each lane as Sine, so
// the same values, about a quarter faster where the table does not fit the
// first-level cache.
void Sines(const std::uint64_t* phases, int count, double* out) {
#if defined(__x86_64__)
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  }();
  if (wide) return SinesAvx512(phases, count, out);
#endif
  for (int i = 0; i < count; ++i) out[i] = Sine(phases[i]);
}

// Sine as a type of its own, so that a loop over many phases can be told
// from the other shapes' and made by Sines.
struct SineShape {
  double operator()(std::uint64_t phase) const { return Sine(phase); }
};

class PeriodicCursor : public SignalCursor {
 public:
  // At `frame`, from the closed form at `from` and stepped on from there.
  PeriodicCursor(WaveformKind kind, const PhaseLaw& law, std::int64_t from, std::int64_t frame)
      : Kind(kind), Phase(law, from), Frames(law.Frames) {
    Phase.Skip(frame - from);
    // A sweep shorter than that is made frame by frame.
    if (law.Kind == SweepKind::Log && kind != WaveformKind::Impulse && law.Frames - frame >= PhasesAhead)
      Ahead = sparePhases ? std::move(sparePhases) : std::make_unique_for_overwrite<std::uint64_t[]>(PhasesAhead);
  }
  ~PeriodicCursor() override {
    if (Ahead && !sparePhases) sparePhases = std::move(Ahead);
  }
  PeriodicCursor(const PeriodicCursor&) = delete;
  PeriodicCursor& operator=(const PeriodicCursor&) = delete;

  void Next(double* out, int count) override {
    if (!Ahead) {
      Shapes(out, count, [this](double* o, int n, auto shape) {
        Phase.Run(n, [o, shape](int i, std::uint64_t phase) { o[i] = shape(phase); });
      });
    } else {
      Shapes(out, count, [this](double* o, int n, auto shape) { FromAhead(o, n, shape); });
    }
  }

 private:
  // Calls fill(out, count, shape) with the waveform's shape; the impulses
  // have none of their own and are made here.
  template <typename Fill>
  void Shapes(double* out, int count, Fill fill) {
    switch (Kind) {
      // Lambdas, not the functions themselves, so that each shape is
      // inlined into its loop rather than called through a pointer.
      case WaveformKind::Square: fill(out, count, [](std::uint64_t p) { return Square(p); }); break;
      case WaveformKind::Triangle: fill(out, count, [](std::uint64_t p) { return Triangle(p); }); break;
      case WaveformKind::Sawtooth: fill(out, count, [](std::uint64_t p) { return Sawtooth(p); }); break;
      case WaveformKind::Impulse: Impulses(out, count); break;
      case WaveformKind::Noise:  // refused when the source is made
      case WaveformKind::Sine: fill(out, count, SineShape{}); break;
    }
  }

  // The phases made ahead, made afresh when used up: never past the end
  // of the law, where a sweep's increments would grow past half a cycle.
  template <typename Shape>
  void FromAhead(double* out, int count, Shape shape) {
    while (count > 0) {
      if (AheadUsed == AheadMade) {
        // What is asked for is made even past the end, as frame by frame.
        const int asked = std::min(count, PhasesAhead);
        AheadMade = static_cast<int>(std::clamp<std::int64_t>(Frames - Phase.Position(), asked, PhasesAhead));
        AheadUsed = 0;
        Phase.Phases(Ahead.get(), AheadMade);
      }
      const int n = std::min(count, AheadMade - AheadUsed);
      const std::uint64_t* phases = Ahead.get() + AheadUsed;
      if constexpr (std::is_same_v<Shape, SineShape>) {
        Sines(phases, n, out);
      } else {
        for (int i = 0; i < n; ++i) out[i] = shape(phases[i]);
      }
      out += n;
      count -= n;
      AheadUsed += n;
    }
  }

  // As in the program, the step taken at a frame decides it: wrapping past
  // the cycle's end gives +1, crossing into the second half -1.
  void Impulses(double* out, int count) {
    constexpr std::uint64_t Half = std::uint64_t{1} << 63;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t before = Phase.Phase();
      Phase.Step();
      const std::uint64_t after = Phase.Phase();
      out[i] = before > after ? 1.0 : (before < Half && after >= Half) ? -1.0 : 0.0;
    }
  }

  WaveformKind Kind;
  PhaseCursor Phase;
  std::int64_t Frames;  // the law's length
  std::unique_ptr<std::uint64_t[]> Ahead;  // a log sweep's phases made ahead, PhasesAhead of them
  int AheadUsed = 0, AheadMade = 0;
};

}  // namespace

double ShapeRms(WaveformKind kind, double cyclesPerFrame) {
  const double sineRms = 1 / std::sqrt(2.0);
  if (!FindWaveform(kind)) return sineRms;  // as the table path plays a kind outside the six: a sine
  switch (kind) {
    case WaveformKind::Square: return 1.0;
    case WaveformKind::Triangle:
    case WaveformKind::Sawtooth: return 1 / std::sqrt(3.0);
    case WaveformKind::Impulse: {
      // A step of more than half a cycle meets one impulse at most, as its
      // alias below half a cycle does.
      const double u = cyclesPerFrame - std::floor(cyclesPerFrame);
      return std::sqrt(2 * std::min(u, 1 - u));
    }
    case WaveformKind::Sine:
    case WaveformKind::Noise: return sineRms;
  }
  return sineRms;
}

namespace {

// The denominator q of the closest fraction p/q to `increment` / 2^64 with
// q <= `limit`: after q frames the phase is back within a hair of where it
// began, so any q frames in a row sample the cycle at the same points.
std::int64_t NearPeriod(std::uint64_t increment, std::int64_t limit) {
  using Wide = unsigned __int128;
  Wide numerator = increment, denominator = Wide{1} << 64;
  std::int64_t before = 0, q = 1;
  while (numerator != 0) {
    const Wide term = denominator / numerator, rest = denominator % numerator;
    const Wide next = term * static_cast<Wide>(q) + static_cast<Wide>(before);
    if (next > static_cast<Wide>(limit)) break;
    before = q;
    q = static_cast<std::int64_t>(next);
    denominator = numerator;
    numerator = rest;
  }
  return q;
}

}  // namespace

double PeriodicSource::Rms() const {
  if (Law.Kind == SweepKind::None) {
    // The mean square of the samples themselves over one near-period, not
    // the shape's: a sawtooth's samples miss its peak, the impulses' count
    // depends on where the cycles fall. The second period, since a sample
    // that falls on a step at frame 0 falls just beside it from then on.
    const std::uint64_t increment = PhaseFromCycles(Law.StartCycles);
    const std::int64_t period = NearPeriod(increment, std::int64_t{1} << 18);
    // A cycle longer than that has so many samples that they are the shape.
    if (static_cast<double>(period) * (static_cast<double>(increment) * 0x1p-64) < 0.5)
      return ShapeRms(Kind, static_cast<double>(increment) * 0x1p-64);
    auto cursor = Open(period);
    std::vector<double> block(4096);
    double sum = 0;
    for (std::int64_t left = period; left > 0;) {
      const int n = static_cast<int>(std::min<std::int64_t>(left, 4096));
      cursor->Next(block.data(), n);
      for (int i = 0; i < n; ++i) sum += block[static_cast<std::size_t>(i)] * block[static_cast<std::size_t>(i)];
      left -= n;
    }
    return std::sqrt(sum / static_cast<double>(period));
  }
  // A sweep passes through every phase: the shape's own RMS, at the mean
  // number of cycles a frame for the impulses.
  double cycles = (Law.StartCycles + Law.EndCycles) / 2;
  if (Law.Kind == SweepKind::Log && Law.EndCycles != Law.StartCycles)
    cycles = (Law.EndCycles - Law.StartCycles) / std::log(Law.EndCycles / Law.StartCycles);
  return ShapeRms(Kind, cycles);
}

// A kind outside the six is a sine, as on the program's table path; the
// program's noise has no form of this kind (BuildSignal makes it from the
// program's own samples), and a source asked for it says so.
WaveformKind PeriodicSource::PeriodicKind(WaveformKind kind) {
  if (!FindWaveform(kind)) return WaveformKind::Sine;
  if (kind == WaveformKind::Noise) throw std::invalid_argument("PeriodicSource: noise is not a periodic waveform");
  return kind;
}

std::unique_ptr<SignalCursor> PeriodicSource::Open(std::int64_t frame) const {
  return std::make_unique<PeriodicCursor>(Kind, Law, frame, frame);
}

std::unique_ptr<SignalCursor> PeriodicSource::OpenWithin(std::int64_t stretch, std::int64_t offset) const {
  return std::make_unique<PeriodicCursor>(Kind, Law, stretch, stretch + offset);
}
