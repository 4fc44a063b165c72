#include "synth/wave_tables.h"

#include <cmath>
#include <ctime>

void BuildWaveTables(WaveTables& tables, NoiseRandom& random, std::uint16_t seed) {
  constexpr double Pi = 3.141592653589793;
  random.Seed(seed);
  for (int i = 0; i < TableLength; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // Truncation, not rounding: every product but entries 0 and 2048 lies at
    // least 0.0005 from an integer, so any correctly rounded sin agrees.
    const double angle = static_cast<double>(i) * Pi / TableLength;
    tables.SineTable[at] = static_cast<std::int16_t>(std::sin(angle) * 16384.0);
    tables.SquareTable[at] = 16384;
    tables.TriangleTable[at] = static_cast<std::int16_t>(i < 2048 ? 8 * i : 8 * (TableLength - i));
    tables.SawtoothTable[at] = static_cast<std::int16_t>(4 * i);
    const int high = random.Next() % 32;
    const int low = random.Next() % 1024;
    tables.NoiseTable[at] = static_cast<std::int16_t>(high * 1024 + low - 16384);
  }
}

std::uint16_t ClockSeed() {
  return static_cast<std::uint16_t>(static_cast<unsigned long long>(std::time(nullptr)) & 0xFFFFu);
}
