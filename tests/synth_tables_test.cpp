/*
 * Pins the waveform tables, the noise generator and the waveform lookups to fixed numbers. The
 * table tests build a full set through one helper, which leaves the caller's generator where the
 * build stopped, so a test can compare that state with draws made by hand. The generator tests run
 * two generators from one seed and expect equal states. The last tests check the names, button
 * numbers and table chosen for a waveform, including values outside the enumeration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <numeric>

#include "synth/noise_random.h"
#include "synth/wave_tables.h"
#include "synth/waveform.h"

namespace {

// `random` is the caller's, so its state after the build can be examined.
std::unique_ptr<WaveTables> BuildTables(std::uint16_t seed, NoiseRandom& random) {
  auto tables = std::make_unique<WaveTables>();
  BuildWaveTables(*tables, random, seed);
  return tables;
}

// The 0LL start makes the running total long long. In the entries' own 16-bit type two square
// entries (16384 + 16384) would already overflow.
long long Sum(const WaveTable& table) { return std::accumulate(table.begin(), table.end(), 0LL); }

TEST(WaveTables, PeriodicTablesHaveTheirSumsAndTellingEntries) {
  NoiseRandom random;
  const auto t = BuildTables(1, random);
  // The sums follow from the shapes: triangle 8 * 2048 * 2048 = 33554432, sawtooth 4 * (0 + ... +
  // 4095) = 33546240, square 4096 * 16384 = 67108864.
  EXPECT_EQ(Sum(t->SineTable), 42720744);
  EXPECT_EQ(Sum(t->TriangleTable), 33554432);
  EXPECT_EQ(Sum(t->SawtoothTable), 33546240);
  EXPECT_EQ(Sum(t->SquareTable), 67108864);

  // The table holds half a sine wave, peaking in the middle, with fractions cut off: entry 1 is
  // 16384 * sin(pi / 4096) = 12.57, stored as 12.
  EXPECT_EQ(t->SineTable[0], 0);
  EXPECT_EQ(t->SineTable[1], 12);
  EXPECT_EQ(t->SineTable[1024], 11585);
  EXPECT_EQ(t->SineTable[2048], 16384);
  EXPECT_EQ(t->SineTable[4095], 12);
  // A single full-scale entry shows the cut: the peak's neighbours are about 16383.995, which
  // rounding would turn into 16384.
  EXPECT_EQ(std::count(t->SineTable.begin(), t->SineTable.end(), 16384), 1);
  // Starts at 1 because entry 0 would pair with entry 4096, one past the end.
  for (int i = 1; i < TableLength; ++i) ASSERT_EQ(t->SineTable[i], t->SineTable[TableLength - i]) << i;

  EXPECT_EQ(t->TriangleTable[0], 0);
  EXPECT_EQ(t->TriangleTable[2047], 16376);
  EXPECT_EQ(t->TriangleTable[2048], 16384);
  EXPECT_EQ(t->TriangleTable[2049], 16376);
  EXPECT_EQ(t->TriangleTable[4095], 8);
  EXPECT_EQ(t->SawtoothTable[4095], 16380);
  EXPECT_TRUE(std::all_of(t->SquareTable.begin(), t->SquareTable.end(), [](std::int16_t v) { return v == 16384; }));
}

TEST(NoiseRandom, SeedOneGivesTheKnownDraws) {
  NoiseRandom random;
  random.Seed(1);
  for (int expected : {346, 130, 10982, 1090, 11656, 7117}) EXPECT_EQ(random.Next(), expected);
}

TEST(NoiseRandom, SkipLandsWhereTheDrawsWould) {
  // Covers no step at all, a few, a table's length, and counts that do not fit in 16 bits (65543 =
  // 65536 + 7).
  for (std::uint64_t steps : {0u, 1u, 2u, 3u, 4096u, 65543u, 1000003u}) {
    NoiseRandom drawn, skipped;
    drawn.Seed(4711);
    skipped.Seed(4711);
    for (std::uint64_t i = 0; i < steps; ++i) drawn.Next();
    skipped.Skip(steps);
    EXPECT_EQ(skipped.State, drawn.State) << steps;
  }
}

TEST(NoiseRandom, APairIsTwoDraws) {
  NoiseRandom one, two;
  one.Seed(1);
  two.Seed(1);
  for (int i = 0; i < 1000; ++i) {
    int a, b;
    two.NextPair(a, b);
    ASSERT_EQ(a, one.Next()) << i;
    ASSERT_EQ(b, one.Next()) << i;
  }
  EXPECT_EQ(two.State, one.State);
}

TEST(NoiseRandom, SeedSetsTheWholeState) {
  NoiseRandom random;
  random.Seed(1);
  // Moves the state off its seed first, so that the second Seed has something to overwrite.
  random.Next();
  random.Seed(0xFFFF);
  EXPECT_EQ(random.State, 0xFFFFu);
}

TEST(WaveTables, NoiseTableTakesTwoDrawsPerEntryInOrder) {
  NoiseRandom random;
  const auto t = BuildTables(1, random);
  // With the seed 1 draws, these fit (first mod 32) * 1024 + (second mod 1024) - 16384: 346 and
  // 130 give 26 * 1024 + 130 - 16384 = 10370.
  EXPECT_EQ(t->NoiseTable[0], 10370);
  EXPECT_EQ(t->NoiseTable[1], -10174);
  EXPECT_EQ(t->NoiseTable[2], -7219);

  // The build used exactly 8192 draws: the generator continues from there.
  NoiseRandom replay;
  replay.Seed(1);
  for (int i = 0; i < 2 * TableLength; ++i) replay.Next();
  EXPECT_EQ(random.State, replay.State);
}

TEST(WaveTables, NoiseStaysWithinFifteenBitsAcrossSeeds) {
  NoiseRandom random;
  bool sawMin = false;
  bool sawMax = false;
  for (int seed = 0; seed < 64; ++seed) {
    // The last round takes the highest seed instead of 63. All rounds together give 64 * 4096 =
    // 262144 entries for 32768 possible values, enough for both ends to turn up.
    const auto t = BuildTables(static_cast<std::uint16_t>(seed == 63 ? 65535 : seed), random);
    for (std::int16_t v : t->NoiseTable) {
      ASSERT_GE(v, -16384);
      ASSERT_LE(v, 16383);
      sawMin = sawMin || v == -16384;
      sawMax = sawMax || v == 16383;
    }
  }
  EXPECT_TRUE(sawMin);
  EXPECT_TRUE(sawMax);
}

TEST(WaveTables, SameSeedSameNoiseTable) {
  NoiseRandom a;
  NoiseRandom b;
  const auto first = BuildTables(777, a);
  const auto second = BuildTables(777, b);
  EXPECT_EQ(first->NoiseTable, second->NoiseTable);
  // Reuses `b`, whose state has already moved on; the build seeds it again.
  const auto other = BuildTables(778, b);
  EXPECT_NE(first->NoiseTable, other->NoiseTable);
}

TEST(WaveTables, ClockSeedIsTheLowSixteenBitsOfTheTime) {
  // The clock is read on both sides of the call, so a second that ticks over in between still
  // matches one of the two.
  const auto before = static_cast<std::uint16_t>(static_cast<unsigned long long>(std::time(nullptr)) & 0xFFFF);
  const std::uint16_t seed = ClockSeed();
  const auto after = static_cast<std::uint16_t>(static_cast<unsigned long long>(std::time(nullptr)) & 0xFFFF);
  EXPECT_TRUE(seed == before || seed == after);
}

TEST(Waveform, EveryKindHasItsNamesAndTable) {
  NoiseRandom random;
  const auto t = BuildTables(1, random);
  struct Row {
    WaveformKind kind;
    std::string_view settingsName;
    std::string_view code;
    int button;
    const WaveTable* table;
  };
  // Impulse and noise share one table. The last two rows lie outside the enumeration and expect
  // the fallbacks: no settings name, "tn", button 0 and the sine table.
  const Row rows[] = {
      {WaveformKind::Sine, "sine", "sin", 101, &t->SineTable},
      {WaveformKind::Square, "square", "sqr", 102, &t->SquareTable},
      {WaveformKind::Triangle, "triangle", "tri", 103, &t->TriangleTable},
      {WaveformKind::Sawtooth, "sawtooth", "saw", 104, &t->SawtoothTable},
      {WaveformKind::Impulse, "impulse", "imp", 105, &t->NoiseTable},
      {WaveformKind::Noise, "noise", "nsw", 110, &t->NoiseTable},
      {static_cast<WaveformKind>(6), "", "tn", 0, &t->SineTable},
      {static_cast<WaveformKind>(-1), "", "tn", 0, &t->SineTable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    EXPECT_EQ(SettingsName(row.kind), row.settingsName);
    EXPECT_EQ(FileNameCode(row.kind), row.code);
    EXPECT_EQ(RadioButtonId(row.kind), row.button);
    // Compares addresses: the result must be the table inside `t`, not an equal copy.
    EXPECT_EQ(&TableFor(*t, row.kind), row.table);
  }
}

TEST(Waveform, SettingsNamesMatchWithoutRegardToCase) {
  EXPECT_EQ(KindFromSettingsName("sine"), WaveformKind::Sine);
  EXPECT_EQ(KindFromSettingsName("SaWtOoTh"), WaveformKind::Sawtooth);
  EXPECT_EQ(KindFromSettingsName("NOISE"), WaveformKind::Noise);
  // Apart from case the whole name must match: empty text, a shortened name and a trailing space
  // all give no value.
  EXPECT_EQ(KindFromSettingsName(""), std::nullopt);
  EXPECT_EQ(KindFromSettingsName("sin"), std::nullopt);
  EXPECT_EQ(KindFromSettingsName("sine "), std::nullopt);
}

}  // namespace
