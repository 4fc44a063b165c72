#pragma once
// A fresh oscillator set up as the program sets up its own: tables built
// from a seed, a waveform and a frequency text, phase 0. Tests compare what
// was played or saved with what it generates.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/sample_format.h"
#include "synth/wave_tables.h"

struct ReferenceTone {
  ReferenceTone(WaveformKind kind, std::string_view frequency, std::uint16_t seed = 1)
      : Osc(*Tables, Random) {
    BuildWaveTables(*Tables, Random, seed);
    SelectWaveform(Osc, kind);
    UpdateIncrement(Osc, frequency);
    Osc.PhaseAccumulator = 0;
  }

  // Appends `blocks` whole blocks to `out`.
  void Generate(std::vector<Sample>& out, int blocks) {
    for (int i = 0; i < blocks; ++i) {
      const std::size_t at = out.size();
      out.resize(at + BlockSamples);
      Osc.GenerateBlock(out.data() + at);
    }
  }

  std::vector<Sample> Blocks(int count) {
    std::vector<Sample> out;
    Generate(out, count);
    return out;
  }

  // The blocks generated until the phase is `phase` (how far another
  // oscillator from the same start has run), or -1 when it never is.
  int BlocksUntil(std::uint32_t phase) {
    std::vector<Sample> scratch;
    for (int n = 0; n < 2000; ++n) {
      if (Osc.PhaseAccumulator == phase) return n;
      scratch.clear();
      Generate(scratch, 1);
    }
    return -1;
  }

  std::unique_ptr<WaveTables> Tables = std::make_unique<WaveTables>();
  NoiseRandom Random;
  Oscillator Osc;
};
