#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/oscillator_kernels.h"

namespace {

using Block = std::array<Sample, BlockSamples>;

constexpr std::int32_t Increment1000Hz = 12173943;

class OscillatorTest : public ::testing::Test {
 protected:
  OscillatorTest() : tables(std::make_unique<WaveTables>()) {
    BuildWaveTables(*tables, random, 1);
    oscillator = std::make_unique<Oscillator>(*tables, random);
  }

  Block Generate(WaveformKind kind, std::int32_t increment, std::uint32_t phase = 0) {
    SelectWaveform(*oscillator, kind);
    oscillator->PhaseIncrement = increment;
    oscillator->PhaseAccumulator = phase;
    Block block;
    oscillator->GenerateBlock(block.data());
    return block;
  }

  NoiseRandom random;
  std::unique_ptr<WaveTables> tables;
  std::unique_ptr<Oscillator> oscillator;
};

TEST_F(OscillatorTest, StartsOnTheSineTableAtRest) {
  EXPECT_EQ(oscillator->Table, &tables->SineTable);
  EXPECT_EQ(oscillator->Kind, WaveformKind::Sine);
  EXPECT_EQ(oscillator->PhaseAccumulator, 0u);
  EXPECT_EQ(oscillator->PhaseIncrement, 0);
}

TEST_F(OscillatorTest, TableKindsAt1000HzBeginWithTheKnownSamples) {
  struct Row {
    WaveformKind kind;
    std::array<Sample, 4> start;
  };
  const Row rows[] = {
      {WaveformKind::Sine, {0, 2325, 4605, 6791}},
      {WaveformKind::Triangle, {0, 1486, 2972, 4458}},
      {WaveformKind::Sawtooth, {0, 743, 1486, 2229}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    const Block block = Generate(row.kind, Increment1000Hz);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], row.start[i]) << i;
    EXPECT_EQ(oscillator->PhaseAccumulator, 0x1C277000u);
  }
}

TEST_F(OscillatorTest, SquareAt1000HzSwitchesHalfWayAndBack) {
  const Block block = Generate(WaveformKind::Square, Increment1000Hz);
  for (int i = 0; i <= 22; ++i) EXPECT_EQ(block[i], 16384) << i;
  for (int i = 23; i <= 44; ++i) EXPECT_EQ(block[i], -16384) << i;
  EXPECT_EQ(block[45], 16384);
  EXPECT_EQ(oscillator->PhaseAccumulator, 0x1C277000u);
}

TEST_F(OscillatorTest, ImpulseAt1000HzMarksEachHalfCycle) {
  const Block block = Generate(WaveformKind::Impulse, Increment1000Hz);
  std::vector<std::pair<int, int>> pulses;
  for (int i = 0; i < 100; ++i) {
    if (block[i] != 0) pulses.emplace_back(i, block[i]);
  }
  const std::vector<std::pair<int, int>> expected = {{22, -16384}, {44, 16384}, {66, -16384}, {88, 16384}};
  EXPECT_EQ(pulses, expected);
  EXPECT_EQ(oscillator->PhaseAccumulator, 0x1C277000u);
}

TEST_F(OscillatorTest, NoiseFromSeedOneBeginsWithTheKnownSamples) {
  const Block block = Generate(WaveformKind::Noise, Increment1000Hz);
  EXPECT_EQ(block[0], 15555);
  EXPECT_EQ(block[1], -4989);
  EXPECT_EQ(block[2], -12306);
  EXPECT_EQ(block[3], 17302);
}

TEST_F(OscillatorTest, NoiseIgnoresIncrementAndDrawsOncePerBlock) {
  const std::uint32_t stateBefore = random.State;
  const Block slow = Generate(WaveformKind::Noise, 0);
  const std::uint32_t phaseAfter = oscillator->PhaseAccumulator;
  NoiseRandom replay;
  replay.State = stateBefore;
  const int r = replay.Next();
  EXPECT_EQ(random.State, replay.State);
  // 4096 steps of 65536 + i, then the 16-bit jump (r mod 1024) * 256 read as signed.
  const auto jump = static_cast<std::int16_t>(static_cast<std::uint16_t>((r % 1024) * 256));
  EXPECT_EQ(phaseAfter, 268435456u + 8386560u + static_cast<std::uint32_t>(static_cast<std::int32_t>(jump)));

  random.State = stateBefore;
  const Block fast = Generate(WaveformKind::Noise, Increment1000Hz * 7);
  EXPECT_EQ(slow, fast);
}

TEST_F(OscillatorTest, SpecialIncrements) {
  const Block square0 = Generate(WaveformKind::Square, 0);
  EXPECT_TRUE(std::all_of(square0.begin(), square0.end(), [](Sample s) { return s == 16384; }));
  for (WaveformKind kind : {WaveformKind::Sine, WaveformKind::Triangle, WaveformKind::Sawtooth, WaveformKind::Impulse}) {
    const Block still = Generate(kind, 0);
    EXPECT_TRUE(std::all_of(still.begin(), still.end(), [](Sample s) { return s == 0; })) << static_cast<int>(kind);
    // A whole cycle per sample is no step at all once masked.
    EXPECT_EQ(Generate(kind, 1 << 29), still) << static_cast<int>(kind);
  }
  EXPECT_EQ(Generate(WaveformKind::Square, 1 << 29), square0);

  // Half the sample rate.
  const Block sine = Generate(WaveformKind::Sine, 1 << 28);
  EXPECT_TRUE(std::all_of(sine.begin(), sine.end(), [](Sample s) { return s == 0; }));
  const Block square = Generate(WaveformKind::Square, 1 << 28);
  const Block impulse = Generate(WaveformKind::Impulse, 1 << 28);
  for (int i = 0; i < BlockSamples; ++i) {
    ASSERT_EQ(square[i], i % 2 == 0 ? 16384 : -16384) << i;
    ASSERT_EQ(impulse[i], i % 2 == 0 ? -16384 : 16384) << i;
  }
}

TEST_F(OscillatorTest, NegativeIncrementRunsTheImpulseBackwards) {
  const Block block = Generate(WaveformKind::Impulse, -Increment1000Hz);
  EXPECT_EQ(block[0], -16384);
  EXPECT_EQ(block[1], 16384);
  EXPECT_EQ(block[2], 16384);
}

TEST_F(OscillatorTest, InterpolationRoundsTowardMinusInfinity) {
  // A private table whose second half reads -12 then -25: halfway is -18.5.
  WaveTable table{};
  table[100] = 12;
  table[101] = 25;
  oscillator->Table = &table;
  oscillator->Kind = WaveformKind::Sine;
  oscillator->PhaseIncrement = 0;
  oscillator->PhaseAccumulator = ((4096u + 100u) << 16) | 0x8000u;
  Block block;
  oscillator->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -19);
  // A sum of -1 stays -1.
  table[101] = 0;
  table[100] = 1;
  oscillator->PhaseAccumulator = ((4096u + 100u) << 16) | 0xFFFFu;
  oscillator->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -1);
}

TEST_F(OscillatorTest, EdgesOfTheHalvesReadAcrossToTheOtherHalf) {
  // Position 4095 interpolates toward -T[0], position 8191 toward +T[0].
  WaveTable table{};
  table[0] = 1000;
  table[4095] = 3000;
  oscillator->Table = &table;
  oscillator->Kind = WaveformKind::Square;
  oscillator->PhaseIncrement = 0;
  Block block;
  oscillator->PhaseAccumulator = (4095u << 16) | 0x8000u;
  oscillator->GenerateBlock(block.data());
  EXPECT_EQ(block[0], 1000);  // (3000 + -1000) / 2
  oscillator->PhaseAccumulator = (8191u << 16) | 0x8000u;
  oscillator->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -1000);  // (-3000 + 1000) / 2
}

TEST_F(OscillatorTest, ConsecutiveBlocksAreOneUninterruptedRun) {
  for (WaveformKind kind : {WaveformKind::Sine, WaveformKind::Square, WaveformKind::Triangle,
                            WaveformKind::Sawtooth, WaveformKind::Impulse}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::int32_t increment = 5356535;  // 440 Hz
    const std::uint32_t start = 0x0ABCDEF1u;
    std::array<Sample, 2 * BlockSamples> two;
    SelectWaveform(*oscillator, kind);
    oscillator->PhaseIncrement = increment;
    oscillator->PhaseAccumulator = start;
    oscillator->GenerateBlock(two.data());
    oscillator->GenerateBlock(two.data() + BlockSamples);

    // One long run of the per-sample rule through a double-length reference.
    Oscillator single(*tables, random);
    SelectWaveform(single, kind);
    single.PhaseIncrement = increment;
    single.PhaseAccumulator = start;
    std::array<Sample, 2 * BlockSamples> run;
    GenerateBlockReference(single, run.data());
    GenerateBlockReference(single, run.data() + BlockSamples);
    EXPECT_EQ(two, run);
    EXPECT_EQ(oscillator->PhaseAccumulator, single.PhaseAccumulator);
    // A step across a block boundary: the last sample of the first block
    // and the first of the second come from consecutive phases.
    EXPECT_EQ(oscillator->PhaseAccumulator, (start + 2u * BlockSamples * static_cast<std::uint32_t>(increment)) & PhaseMask);
  }
}

TEST_F(OscillatorTest, NoiseBitsAboveTheMaskDoNotDisturbTheTablePath) {
  const Block clean = Generate(WaveformKind::Sine, Increment1000Hz, 0x01234567u);
  const Block dirty = Generate(WaveformKind::Sine, Increment1000Hz, 0xE1234567u);
  EXPECT_EQ(clean, dirty);
  EXPECT_EQ(oscillator->PhaseAccumulator, (0x01234567u + 4096u * Increment1000Hz) & PhaseMask);
}

// Every kernel this processor can run, named for the messages.
struct NamedKernels {
  const char* name;
  kernels::KernelSet set;
};

std::vector<NamedKernels> AvailableKernels() {
  std::vector<NamedKernels> all = {{"portable", kernels::PortableKernels()}};
#ifdef QELTONE_HAVE_AVX2_KERNELS
  if (__builtin_cpu_supports("avx2")) {
    all.push_back({"avx2", {kernels::TableAvx2, kernels::ImpulseAvx2, kernels::NoiseAvx2}});
  }
#endif
  all.push_back({"chosen", kernels::BestKernels()});
  return all;
}

TEST_F(OscillatorTest, EveryFastPathEqualsTheReference) {
  std::mt19937 rng(20240611);
  std::vector<std::int32_t> increments = {0, 1, -1, 1 << 28, 1 << 29, Increment1000Hz, -Increment1000Hz,
                                          65535, 65536, -65536, INT32_MAX, INT32_MIN, -1860178580};
  for (int i = 0; i < 40; ++i) increments.push_back(static_cast<std::int32_t>(rng()));
  std::vector<std::uint32_t> phases = {0, 0xFFFFFFFFu, 0x0FFF0000u, 0x0FFFFFFFu, 0x1FFFFFFFu, 0x1FFF8000u, 0x10000000u};
  for (int i = 0; i < 12; ++i) phases.push_back(rng());
  const std::int16_t kinds[] = {0, 1, 2, 3, 4, 5, 6, -1, 32767, -32768};

  for (const NamedKernels& k : AvailableKernels()) {
    SCOPED_TRACE(k.name);
    for (std::int16_t kindValue : kinds) {
      const auto kind = static_cast<WaveformKind>(kindValue);
      const WaveTable& table = TableFor(*tables, kind);
      for (std::uint32_t phase : phases) {
        for (std::int32_t increment : increments) {
          Oscillator reference(*tables, random);
          SelectWaveform(reference, kind);
          reference.PhaseAccumulator = phase;
          reference.PhaseIncrement = increment;
          Block expected;
          GenerateBlockReference(reference, expected.data());

          Block actual;
          if (kind == WaveformKind::Noise) {
            k.set.Noise(tables->NoiseTable.data(), phase, actual.data());
          } else if (kind == WaveformKind::Impulse) {
            k.set.Impulse(phase, increment, actual.data());
          } else {
            k.set.Table(table.data(), phase, increment, actual.data());
          }
          ASSERT_EQ(actual, expected) << "kind " << kindValue << " phase " << phase << " increment " << increment;
        }
      }
    }
  }
}

TEST_F(OscillatorTest, GenerateBlockMatchesTheReferenceIncludingState) {
  std::mt19937 rng(7);
  // Any contents within the full scale that the program's tables keep to.
  auto custom = std::make_unique<WaveTable>();
  for (auto& v : *custom) v = static_cast<std::int16_t>(static_cast<int>(rng() % 32769) - 16384);
  for (int round = 0; round < 200; ++round) {
    const auto kind = static_cast<WaveformKind>(static_cast<int>(rng() % 8));
    const std::uint32_t phase = rng();
    const auto increment = static_cast<std::int32_t>(rng());
    const std::uint32_t seedState = rng();

    Oscillator fast(*tables, random);
    SelectWaveform(fast, kind);
    if (round % 3 == 0 && kind != WaveformKind::Noise && kind != WaveformKind::Impulse) fast.Table = custom.get();
    fast.PhaseAccumulator = phase;
    fast.PhaseIncrement = increment;
    Oscillator slow = fast;  // copies the references to the same tables and generator

    random.State = seedState;
    Block a;
    fast.GenerateBlock(a.data());
    const std::uint32_t randomAfterFast = random.State;
    random.State = seedState;
    Block b;
    GenerateBlockReference(slow, b.data());
    ASSERT_EQ(a, b) << round;
    ASSERT_EQ(fast.PhaseAccumulator, slow.PhaseAccumulator) << round;
    ASSERT_EQ(randomAfterFast, random.State) << round;
  }
}

}  // namespace
