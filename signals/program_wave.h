#pragma once
// The program's own waveforms, sample for sample as its oscillator makes
// them from its 16-bit tables (±1 is 16384, the dialog's level). Open(0)
// runs on without end. The oscillator's state runs on from block to block,
// so for a render of known length one quick pass records it at every
// stretch start (a multiple of the block length), and a stretch can then
// be opened there as well.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "signals/signal_source.h"
#include "synth/oscillator.h"
#include "synth/wave_tables.h"

class ProgramWave : public SignalSource {
 public:
  // From tables built with `seed` and the oscillator at `phase` with the
  // increment of `frequencyText`; with `frames` > 0, states at every
  // multiple of `stretch` frames (itself a multiple of BlockSamples) below it.
  ProgramWave(WaveformKind kind, std::uint16_t seed, std::uint32_t phase, std::string_view frequencyText,
              std::int64_t frames, std::int64_t stretch);
  std::unique_ptr<SignalCursor> Open(std::int64_t frame) const override;
  bool Seamless() const override { return true; }
  // The noise's from its table: each sample is one entry plus half another.
  double Rms() const override;

 private:
  struct State {
    std::uint32_t Phase;
    std::uint32_t Random;
  };
  std::unique_ptr<WaveTables> Tables;
  WaveformKind Kind;
  std::int32_t Increment = 0;
  std::int64_t Stretch;
  std::vector<State> States;
};
