#pragma once
// The synthesis state and the one operation that fills a block from it.
// Fixed point throughout: no floating point per sample.
#include <cstdint>

#include "synth/sample_format.h"
#include "synth/wave_tables.h"
#include "synth/waveform.h"

constexpr std::uint32_t PhaseMask = 0x1FFFFFFF;

class Oscillator {
 public:
  // The noise kind reads tables.NoiseTable and draws from `random` once per
  // block. Starts as Sine on SineTable with phase and increment 0.
  Oscillator(const WaveTables& tables, NoiseRandom& random);

  // Writes BlockSamples samples and advances the phase (and, for noise, the generator).
  void GenerateBlock(Sample* buffer);

  const WaveTable* Table;           // read by the table kinds
  WaveformKind Kind;                // chooses the algorithm
  std::uint32_t PhaseAccumulator;   // phase of the next sample
  std::int32_t PhaseIncrement;      // phase step per sample

  const WaveTables& Tables;
  NoiseRandom& Random;
};
