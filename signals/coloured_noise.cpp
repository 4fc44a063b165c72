#include "signals/coloured_noise.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "synth/noise_random.h"

namespace {

constexpr std::int64_t WarmUpFrames = 65536;
// The pink filter's sections (pole, gain), its direct term and the term of
// the draw before.
constexpr double PinkPoles[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
constexpr double PinkGains[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
constexpr double PinkDirect = 0.5362;
constexpr double PinkDelayed = 0.115926;
constexpr double LeakHz = 10.0;

class WhiteDraws {
 public:
  WhiteDraws(std::uint16_t seed, std::int64_t frame) {
    random_.Seed(seed);
    random_.Skip(static_cast<std::uint64_t>(frame));
  }
  // Uniform, zero mean, within ±1.
  static double White(int draw) { return (draw - 16383.5) / 16384.0; }
  double Next() { return White(random_.Next()); }
  NoiseRandom& Random() { return random_; }

 private:
  NoiseRandom random_;
};

// The filters' loops keep their state in locals: a member could alias the
// output, and reloading it every frame would lengthen each recursion.
class PinkCursor : public SignalCursor {
 public:
  PinkCursor(std::uint16_t seed, std::int64_t frame) : white_(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)) {
    Run(nullptr, static_cast<int>(std::min(frame, WarmUpFrames)));
  }
  void Next(double* out, int count) override { Run(out, count); }

 private:
  // Filters `count` draws, writing them to `out` unless it is null. The six
  // sections run in pairs, two lanes of plain IEEE arithmetic, so every
  // machine gives the same values.
  void Run(double* out, int count) {
    using Pair = double __attribute__((vector_size(16)));
    constexpr Pair Pole01 = {PinkPoles[0], PinkPoles[1]}, Pole23 = {PinkPoles[2], PinkPoles[3]},
                   Pole45 = {PinkPoles[4], PinkPoles[5]};
    constexpr Pair Gain01 = {PinkGains[0], PinkGains[1]}, Gain23 = {PinkGains[2], PinkGains[3]},
                   Gain45 = {PinkGains[4], PinkGains[5]};
    NoiseRandom random = white_.Random();
    Pair b01 = {b_[0], b_[1]}, b23 = {b_[2], b_[3]}, b45 = {b_[4], b_[5]};
    double b6 = b_[6];
    for (int i = 0; i < count; ++i) {
      const double w = WhiteDraws::White(random.Next());
      const Pair wide = {w, w};
      b01 = Pole01 * b01 + Gain01 * wide;
      b23 = Pole23 * b23 + Gain23 * wide;
      b45 = Pole45 * b45 + Gain45 * wide;
      const Pair sum = b01 + b23 + b45;
      const double pink = sum[0] + sum[1] + b6 + w * PinkDirect;
      b6 = w * PinkDelayed;
      if (out) out[i] = pink;
    }
    white_.Random() = random;
    b_ = {b01[0], b01[1], b23[0], b23[1], b45[0], b45[1], b6};
  }

  WhiteDraws white_;
  std::array<double, 7> b_{};
};

class BrownCursor : public SignalCursor {
 public:
  BrownCursor(std::uint16_t seed, std::int64_t frame, double leak)
      : white_(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)), leak_(leak) {
    Run(nullptr, static_cast<int>(std::min(frame, WarmUpFrames)));
  }
  void Next(double* out, int count) override { Run(out, count); }

 private:
  // Two frames a step, the second from the frame before both
  // (y[n+1] = a^2 y[n-1] + a w[n] + w[n+1]), which halves the chain of
  // dependent operations; the values differ from frame-by-frame only in
  // rounding, and every pass reads the same pieces, so the same values.
  void Run(double* out, int count) {
    NoiseRandom random = white_.Random();
    const double leak = leak_, leak2 = leak_ * leak_;
    double y = y_;
    int i = 0;
    for (; i + 1 < count; i += 2) {
      int d0, d1;
      random.NextPair(d0, d1);
      const double w0 = WhiteDraws::White(d0), w1 = WhiteDraws::White(d1);
      const double y0 = leak * y + w0;
      y = leak2 * y + (leak * w0 + w1);
      if (out) out[i] = y0, out[i + 1] = y;
    }
    if (i < count) {
      y = leak * y + WhiteDraws::White(random.Next());
      if (out) out[i] = y;
    }
    white_.Random() = random;
    y_ = y;
  }

  WhiteDraws white_;
  double leak_;
  double y_ = 0;
};

}  // namespace

double ColouredNoise::Rms() const {
  // Draws 0 ... 32767, equally likely, less 16383.5, over 16384.
  const double white = (32768.0 * 32768.0 - 1) / 12 / (16384.0 * 16384.0);
  if (colour_ == NoiseColour::Brown) return std::sqrt(white / (1 - leak_ * leak_));
  // y[n] = sum of the sections b_i[n] (b_i = p_i b_i + g_i w) + d0 w[n] + d1 w[n-1]:
  // h[k] = sum g_i p_i^k, plus d0 at k = 0 and d1 at k = 1.
  double power = PinkDirect * PinkDirect + PinkDelayed * PinkDelayed;
  double h0 = 0, h1 = 0;
  for (int i = 0; i < 6; ++i) {
    h0 += PinkGains[i];
    h1 += PinkGains[i] * PinkPoles[i];
    for (int j = 0; j < 6; ++j) power += PinkGains[i] * PinkGains[j] / (1 - PinkPoles[i] * PinkPoles[j]);
  }
  power += 2 * PinkDirect * h0 + 2 * PinkDelayed * h1;
  return std::sqrt(white * power);
}

ColouredNoise::ColouredNoise(NoiseColour colour, std::uint16_t seed, int rate)
    : colour_(colour), seed_(seed), leak_(std::exp(-2 * M_PI * LeakHz / rate)) {}

std::unique_ptr<SignalCursor> ColouredNoise::Open(std::int64_t frame) const {
  if (colour_ == NoiseColour::Pink) return std::make_unique<PinkCursor>(seed_, frame);
  return std::make_unique<BrownCursor>(seed_, frame, leak_);
}
