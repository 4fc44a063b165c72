/*
 * The constructor derives the increment once, then runs an oscillator ahead to save its phase and
 * random state at stretch starts. Open gives such a pair and the shared increment to a cursor,
 * which hands out generated blocks frame by frame. Rms needs no oscillator run.
 */
#include "signals/program_wave.h"

#include <array>
#include <cmath>

#include "signals/periodic_source.h"
#include "synth/frequency.h"

namespace {

class ProgramCursor : public SignalCursor {
 public:
  ProgramCursor(const WaveTables& tables, WaveformKind kind, std::uint32_t phase, std::int32_t increment,
                std::uint32_t random)
      : Osc(tables, Random) {
    Random.State = random;
    SelectWaveform(Osc, kind);
    Osc.PhaseAccumulator = phase;
    Osc.PhaseIncrement = increment;
  }
  void Next(double* out, int count) override {
    for (int i = 0; i < count; ++i) {
      if (Used == BlockSamples) {
        Osc.GenerateBlock(Block.data());
        Used = 0;
      }
      out[i] = Block[Used++] / 16384.0;
    }
  }

 private:
  NoiseRandom Random;
  Oscillator Osc;
  std::array<Sample, BlockSamples> Block{};
  // Starts at the block's end, so the first Next generates a block; samples one call leaves over
  // serve the next.
  int Used = BlockSamples;
};

}  // namespace

ProgramWave::ProgramWave(WaveformKind kind, std::uint16_t seed, std::uint32_t phase, std::string_view frequencyText,
                         std::int64_t frames, std::int64_t stretch)
    : Tables(std::make_unique<WaveTables>()), Kind(kind), Stretch(stretch) {
  NoiseRandom random;
  BuildWaveTables(*Tables, random, seed);
  Oscillator oscillator(*Tables, random);
  SelectWaveform(oscillator, kind);
  UpdateIncrement(oscillator, frequencyText);
  Increment = oscillator.PhaseIncrement;
  oscillator.PhaseAccumulator = phase;
  // Saved outside the loop, so Open(0) has its state even when `frames` is 0.
  States.push_back({oscillator.PhaseAccumulator, random.State});
  std::array<Sample, BlockSamples> block;
  // Runs a stretch only if the next one starts below `frames`: with Stretch 4096 and 10000 frames,
  // the states are those of 0, 4096 and 8192.
  for (std::int64_t at = 0; at + Stretch < frames; at += Stretch) {
    for (std::int64_t i = 0; i < Stretch; i += BlockSamples) oscillator.GenerateBlock(block.data());
    States.push_back({oscillator.PhaseAccumulator, random.State});
  }
}

std::unique_ptr<SignalCursor> ProgramWave::Open(std::int64_t frame) const {
  const State& s = States.at(static_cast<std::size_t>(frame / Stretch));
  return std::make_unique<ProgramCursor>(*Tables, Kind, s.Phase, Increment, s.Random);
}

double ProgramWave::Rms() const {
  // The cast makes a negative increment 2^32 larger, which is 8 whole cycles here, so the fraction
  // ShapeRms takes for impulses is unchanged.
  if (Kind != WaveformKind::Noise) return ShapeRms(Kind, static_cast<std::uint32_t>(Increment) * 0x1p-29);
  // The two entries are read at indices that run through the table
  // independently, so the mean square is that of a + b / 2 for a and b
  // drawn from the table apart.
  double sum = 0, sumHalf = 0, squares = 0, squaresHalf = 0;
  for (std::int16_t v : Tables->NoiseTable) {
    const double half = v >> 1;
    sum += v;
    sumHalf += half;
    squares += static_cast<double>(v) * v;
    squaresHalf += half * half;
  }
  const double n = static_cast<double>(Tables->NoiseTable.size());
  // Independence lets the mean of the cross term split into a product of means, kept because the
  // table need not average zero.
  const double meanSquare = squares / n + squaresHalf / n + 2 * (sum / n) * (sumHalf / n);
  return std::sqrt(meanSquare) / 16384.0;
}
