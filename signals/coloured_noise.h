#pragma once
// Pink and brown noise from the program's own generator (NoiseRandom,
// seeded with the render's seed), one draw per frame as white noise.
//
// Pink: Paul Kellet's refined filter (six first-order sections and a direct
// term, "pink noise filter, refined method", musicdsp.org 2000), within
// 0.05 dB of -3.01 dB per octave from 9.2 Hz at 44100 Hz; at the higher
// rates its poles move up with the rate, which keeps 20 Hz and up in band.
// Brown: a leaky integrator, y = a y + x, whose leak at 10 Hz keeps the
// signal from wandering off while -6.02 dB per octave holds above it.
//
// Both filters forget their past within 65536 frames (every pole's power
// of 65536 is below 1e-18), so a stretch that starts at frame n runs the
// filter over the 65536 draws before n first and then matches the
// uninterrupted filter to far below a 24-bit step.
#include <cstdint>

#include "signals/signal_source.h"

enum class NoiseColour { Pink, Brown };

class ColouredNoise : public SignalSource {
 public:
  ColouredNoise(NoiseColour colour, std::uint16_t seed, int rate);
  // Not scaled to a peak: the renderer measures the peak of the render.
  std::unique_ptr<SignalCursor> Open(std::int64_t frame) const override;
  // Pink's six recursions leave the processor waiting: four stretches' run
  // side by side, generators and filters, in the four lanes of its vectors
  // (or two, where four stretches' bytes would not fit the render's budget).
  int StretchesTogether() const override { return Colour == NoiseColour::Pink ? 4 : 1; }
  void NextTogether(std::span<SignalCursor* const> cursors, std::span<double* const> outs, int count) const override;
  // Their warm-ups side by side as well.
  std::vector<std::unique_ptr<SignalCursor>> OpenTogether(std::span<const std::int64_t> frames) const override;
  // The white draws' variance times the filter's power gain (the sum of its
  // impulse response's squares, in closed form).
  double Rms() const override;

 private:
  NoiseColour Colour;
  std::uint16_t Seed;
  double Leak;
};
