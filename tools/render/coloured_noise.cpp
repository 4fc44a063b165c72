/*
 * Makes pink or brown noise that can be opened at a frame far into the signal without filtering it
 * from the start. Open picks a cursor, whose constructor seeds the white draws, skips most of
 * those before the frame and filters the rest unheard to settle its state. Next then carries on
 * from that state, so successive calls join without a seam.
 */
#include "tools/render/coloured_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/noise_random.h"

namespace {

constexpr std::int64_t WarmUpFrames = 65536;
constexpr double LeakHz = 10.0;

class WhiteDraws {
 public:
  WhiteDraws(std::uint16_t seed, std::int64_t frame) {
    random_.Seed(seed);
    random_.Skip(static_cast<std::uint64_t>(frame));
  }
  // Uniform, zero mean, within ±1.
  double Next() { return (random_.Next() - 16383.5) / 16384.0; }

 private:
  NoiseRandom random_;
};

class PinkCursor : public SignalCursor {
 public:
  // Skipped and filtered draws add up to `frame`: frame 100000 skips 34464 and filters 65536,
  // while frame 100 skips none and filters 100, which gives the exact state.
  PinkCursor(std::uint16_t seed, std::int64_t frame) : white_(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)) {
    for (std::int64_t n = std::min(frame, WarmUpFrames); n > 0; --n) Filter(white_.Next());
  }
  void Next(double* out, int count) override {
    for (int i = 0; i < count; ++i) out[i] = Filter(white_.Next());
  }

 private:
  double Filter(double w) {
    b0_ = 0.99886 * b0_ + w * 0.0555179;
    b1_ = 0.99332 * b1_ + w * 0.0750759;
    b2_ = 0.96900 * b2_ + w * 0.1538520;
    b3_ = 0.86650 * b3_ + w * 0.3104856;
    b4_ = 0.55000 * b4_ + w * 0.5329522;
    b5_ = -0.7616 * b5_ - w * 0.0168980;
    // b6_ is summed before it is renewed, so it adds the previous frame's draw; swapping these two
    // lines would change the filter.
    const double pink = b0_ + b1_ + b2_ + b3_ + b4_ + b5_ + b6_ + w * 0.5362;
    b6_ = w * 0.115926;
    return pink;
  }

  WhiteDraws white_;
  double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

class BrownCursor : public SignalCursor {
 public:
  BrownCursor(std::uint16_t seed, std::int64_t frame, double leak)
      : white_(seed, std::max<std::int64_t>(0, frame - WarmUpFrames)), leak_(leak) {
    for (std::int64_t n = std::min(frame, WarmUpFrames); n > 0; --n) y_ = leak_ * y_ + white_.Next();
  }
  void Next(double* out, int count) override {
    for (int i = 0; i < count; ++i) out[i] = y_ = leak_ * y_ + white_.Next();
  }

 private:
  WhiteDraws white_;
  double leak_;
  double y_ = 0;
};

}  // namespace

// The leak is a one-pole coefficient, about 0.99858 at 44100 Hz.
ColouredNoise::ColouredNoise(NoiseColour colour, std::uint16_t seed, int rate)
    : colour_(colour), seed_(seed), leak_(std::exp(-2 * M_PI * LeakHz / rate)) {}

std::unique_ptr<SignalCursor> ColouredNoise::Open(std::int64_t frame) const {
  if (colour_ == NoiseColour::Pink) return std::make_unique<PinkCursor>(seed_, frame);
  return std::make_unique<BrownCursor>(seed_, frame, leak_);
}
