#pragma once
// Five half-cycle tables of 4096 signed 16-bit values at full scale 16384.
#include <array>
#include <cstdint>

#include "synth/noise_random.h"

constexpr int TableLength = 4096;
using WaveTable = std::array<std::int16_t, TableLength>;

struct WaveTables {
  WaveTable SineTable;
  WaveTable SquareTable;
  WaveTable TriangleTable;
  WaveTable SawtoothTable;
  WaveTable NoiseTable;
};

// Seeds `random` with `seed`, then fills all five tables in one pass; the
// noise entries take the first 8192 draws. `random` runs on from there.
void BuildWaveTables(WaveTables& tables, NoiseRandom& random, std::uint16_t seed);

// The program's seed: the low 16 bits of the calendar time in seconds.
std::uint16_t ClockSeed();
