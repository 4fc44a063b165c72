#include "signals/periodic_source.h"

#include <array>
#include <cmath>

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

class PeriodicCursor : public SignalCursor {
 public:
  PeriodicCursor(WaveformKind kind, const PhaseLaw& law, std::int64_t frame) : kind_(kind), phase_(law, frame) {}

  void Next(double* out, int count) override {
    switch (kind_) {
      case WaveformKind::Square: Fill(out, count, Square); break;
      case WaveformKind::Triangle: Fill(out, count, Triangle); break;
      case WaveformKind::Sawtooth: Fill(out, count, Sawtooth); break;
      case WaveformKind::Impulse: Impulses(out, count); break;
      default: Fill(out, count, Sine); break;
    }
  }

 private:
  template <typename Shape>
  void Fill(double* out, int count, Shape shape) {
    for (int i = 0; i < count; ++i) {
      out[i] = shape(phase_.Phase());
      phase_.Step();
    }
  }

  // As in the program, the step taken at a frame decides it: wrapping past
  // the cycle's end gives +1, crossing into the second half -1.
  void Impulses(double* out, int count) {
    constexpr std::uint64_t Half = std::uint64_t{1} << 63;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t before = phase_.Phase();
      phase_.Step();
      const std::uint64_t after = phase_.Phase();
      out[i] = before > after ? 1.0 : (before < Half && after >= Half) ? -1.0 : 0.0;
    }
  }

  WaveformKind kind_;
  PhaseCursor phase_;
};

}  // namespace

std::unique_ptr<SignalCursor> PeriodicSource::Open(std::int64_t frame) const {
  return std::make_unique<PeriodicCursor>(kind_, law_, frame);
}
