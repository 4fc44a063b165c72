/*
 * One pass of an oscillator over the render saves its phase and random state at stretch starts.
 * Open looks up a saved pair and gives it to a cursor. The cursor's own oscillator continues from
 * there, block by block.
 */
#include "signals/program_noise.h"

#include <array>

#include "synth/frequency.h"

namespace {

class ProgramNoiseCursor : public SignalCursor {
 public:
  ProgramNoiseCursor(const WaveTables& tables, std::uint32_t phase, std::uint32_t random)
      : oscillator_(tables, random_) {
    random_.State = random;
    SelectWaveform(oscillator_, WaveformKind::Noise);
    oscillator_.PhaseAccumulator = phase;
  }
  void Next(double* out, int count) override {
    for (int i = 0; i < count; ++i) {
      if (used_ == BlockSamples) {
        oscillator_.GenerateBlock(block_.data());
        used_ = 0;
      }
      out[i] = block_[used_++] / 16384.0;
    }
  }

 private:
  // Declared before oscillator_, whose constructor is given it, since members are initialised in
  // declaration order.
  NoiseRandom random_;
  Oscillator oscillator_;
  std::array<Sample, BlockSamples> block_{};
  int used_ = BlockSamples;
};

}  // namespace

ProgramNoise::ProgramNoise(std::uint16_t seed, std::uint32_t phase, std::int64_t frames, std::int64_t stretch)
    : tables_(std::make_unique<WaveTables>()), stretch_(stretch) {
  NoiseRandom random;
  BuildWaveTables(*tables_, random, seed);
  Oscillator oscillator(*tables_, random);
  SelectWaveform(oscillator, WaveformKind::Noise);
  oscillator.PhaseAccumulator = phase;
  std::array<Sample, BlockSamples> block;
  for (std::int64_t at = 0; at < frames; at += BlockSamples) {
    // Saved before the block is generated, so it is the state that block starts from.
    if (at % stretch_ == 0) states_.push_back({oscillator.PhaseAccumulator, random.State});
    oscillator.GenerateBlock(block.data());
  }
}

std::unique_ptr<SignalCursor> ProgramNoise::Open(std::int64_t frame) const {
  // The division rounds down, so `frame` has to be a stretch start; at() throws past the last
  // state.
  const State& s = states_.at(static_cast<std::size_t>(frame / stretch_));
  return std::make_unique<ProgramNoiseCursor>(*tables_, s.phase, s.random);
}
