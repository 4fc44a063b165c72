#pragma once
// The program's own noise waveform, sample for sample as the oscillator
// makes it, readable from any stretch start. The oscillator's noise state
// runs on from block to block, so one quick pass records it at every
// stretch start (a multiple of the block length).
#include <cstdint>
#include <memory>
#include <vector>

#include "signals/signal_source.h"
#include "synth/oscillator.h"
#include "synth/wave_tables.h"

class ProgramNoise : public SignalSource {
 public:
  // From tables built with `seed` and the oscillator at `phase`; states at
  // every multiple of `stretch` frames (itself a multiple of BlockSamples)
  // up to `frames`.
  ProgramNoise(std::uint16_t seed, std::uint32_t phase, std::int64_t frames, std::int64_t stretch);
  std::unique_ptr<SignalCursor> Open(std::int64_t frame) const override;

 private:
  struct State {
    std::uint32_t phase;
    std::uint32_t random;
  };
  std::unique_ptr<WaveTables> tables_;
  std::int64_t stretch_;
  std::vector<State> states_;
};
