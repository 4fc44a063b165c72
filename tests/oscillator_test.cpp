/*
 * Checks the oscillator's blocks against known samples, against what the phase arithmetic implies
 * and, sample for sample, against a plain reference. The phase counts 2^29 units to a cycle: bit
 * 28 picks the half, the 12 bits below it the table entry, and the low 16 bits the fraction
 * between two entries. The second half reads the same table negated. The fixture's oscillators
 * share one random generator, so a noise block moves state that later blocks draw from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/oscillator_kernels.h"
#include "tests/reference/oscillator_reference.h"

namespace {

using Block = std::array<Sample, BlockSamples>;

// 1000 * 2^29 / 44100 = 12173943.58, cut to a whole number.
constexpr std::int32_t Increment1000Hz = 12173943;

class OscillatorTest : public ::testing::Test {
 protected:
  // BuildWaveTables takes Random with the seed 1 before any test draws from it, so the known noise
  // samples and phases hold only while nothing else uses the generator in between.
  OscillatorTest() : Tables(std::make_unique<WaveTables>()) {
    BuildWaveTables(*Tables, Random, 1);
    Osc = std::make_unique<Oscillator>(*Tables, Random);
  }

  // The phase is set after the selection, so the block starts at `phase` whatever ran before.
  // Random is not reset, and the phase the block ends on stays in Osc for the caller to check.
  Block Generate(WaveformKind kind, std::int32_t increment, std::uint32_t phase = 0) {
    SelectWaveform(*Osc, kind);
    Osc->PhaseIncrement = increment;
    Osc->PhaseAccumulator = phase;
    Block block;
    Osc->GenerateBlock(block.data());
    return block;
  }

  // Random and Tables stand before Osc because it keeps references to both: members are destroyed
  // in reverse order, so they outlive it.
  NoiseRandom Random;
  std::unique_ptr<WaveTables> Tables;
  std::unique_ptr<Oscillator> Osc;
};

// Set-up selects no waveform when the settings name none, and no Start
// has set the phase before a save: the oscillator must then play a sine
// from phase 0 on a valid table, once the frequency text sets the increment.
TEST_F(OscillatorTest, BeforeAnythingIsChosenItPlaysASineFromPhaseZero) {
  Oscillator fresh(*Tables, Random);
  Block untouched;
  fresh.GenerateBlock(untouched.data());
  EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](Sample s) { return s == 0; }));

  Oscillator tuned(*Tables, Random);
  tuned.PhaseIncrement = Increment1000Hz;
  Block block;
  tuned.GenerateBlock(block.data());
  EXPECT_EQ(block, Generate(WaveformKind::Sine, Increment1000Hz));
}

// Values outside the six take the table path, on the table that selecting
// them leaves: the sine's.
TEST_F(OscillatorTest, AKindOutsideTheSixPlaysTheSine) {
  const Block sine = Generate(WaveformKind::Sine, Increment1000Hz, 0x01234567u);
  for (int value : {WaveformCount, WaveformCount + 1, -1, 32767, -32768}) {
    EXPECT_EQ(Generate(static_cast<WaveformKind>(value), Increment1000Hz, 0x01234567u), sine) << value;
    // The unsigned product wraps at 2^32, which does no harm: 2^32 is a multiple of the 2^29
    // cycle, so the masked result is the same.
    EXPECT_EQ(Osc->PhaseAccumulator, (0x01234567u + 4096u * Increment1000Hz) & PhaseMask) << value;
  }
}

TEST_F(OscillatorTest, TableKindsAt1000HzBeginWithTheKnownSamples) {
  struct Row {
    WaveformKind Kind;
    std::array<Sample, 4> Start;
  };
  // One step is 12173943 / 65536 = 185.76 table positions. The triangle rises by 8 a position and
  // the sawtooth by 4, so their second samples are 1486 and 743, rounded down.
  const Row rows[] = {
      {WaveformKind::Sine, {0, 2325, 4605, 6791}},
      {WaveformKind::Triangle, {0, 1486, 2972, 4458}},
      {WaveformKind::Sawtooth, {0, 743, 1486, 2229}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.Kind));
    const Block block = Generate(row.Kind, Increment1000Hz);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], row.Start[i]) << i;
    EXPECT_EQ(Osc->PhaseAccumulator, 0x1C277000u);
  }
}

TEST_F(OscillatorTest, SquareAt1000HzSwitchesHalfWayAndBack) {
  const Block block = Generate(WaveformKind::Square, Increment1000Hz);
  // Half a cycle is 2^28 / 12173943 = 22.05 steps and a whole one 44.1, so sample 23 is the first
  // in the second half and sample 45 the first of the next cycle. Sample 22 stands at position
  // 4086, short of 4095, where interpolation would blend the edge.
  for (int i = 0; i <= 22; ++i) EXPECT_EQ(block[i], 16384) << i;
  for (int i = 23; i <= 44; ++i) EXPECT_EQ(block[i], -16384) << i;
  EXPECT_EQ(block[45], 16384);
  EXPECT_EQ(Osc->PhaseAccumulator, 0x1C277000u);
}

TEST_F(OscillatorTest, ImpulseAt1000HzMarksEachHalfCycle) {
  const Block block = Generate(WaveformKind::Impulse, Increment1000Hz);
  std::vector<std::pair<int, int>> pulses;
  for (int i = 0; i < 100; ++i) {
    if (block[i] != 0) pulses.emplace_back(i, block[i]);
  }
  // A pulse falls on the last sample before a crossing, one earlier than the square's switch: the
  // step from 22 to 23 enters the second half (-16384), the step from 44 to 45 begins a new cycle
  // (+16384).
  const std::vector<std::pair<int, int>> expected = {{22, -16384}, {44, 16384}, {66, -16384}, {88, 16384}};
  EXPECT_EQ(pulses, expected);
  EXPECT_EQ(Osc->PhaseAccumulator, 0x1C277000u);
}

TEST_F(OscillatorTest, NoiseFromSeedOneBeginsWithTheKnownSamples) {
  const Block block = Generate(WaveformKind::Noise, Increment1000Hz);
  EXPECT_EQ(block[0], 15555);
  EXPECT_EQ(block[1], -4989);
  EXPECT_EQ(block[2], -12306);
  EXPECT_EQ(block[3], 17302);
}

TEST_F(OscillatorTest, NoiseIgnoresTheIncrement) {
  // Both runs start from the same generator state and the same phase, so the increment is their
  // only difference.
  const std::uint32_t stateBefore = Random.State;
  const Block slow = Generate(WaveformKind::Noise, 0);
  Random.State = stateBefore;
  const Block fast = Generate(WaveformKind::Noise, Increment1000Hz * 7);
  EXPECT_EQ(slow, fast);
}

// After each block the noise phase has taken its 4096 steps of 65536 + i
// and one jump from one draw. The jump is a multiple of 256 in -32768 ...
// +32512 whose 256ths agree with the draw modulo 256: only the draw's low
// byte survives 16 bits, read as signed (not the 18-bit (r mod 1024) * 256).
// Range, step and residue together leave one value for each draw.
TEST_F(OscillatorTest, TheNoiseJumpKeepsTheDrawsLowByteAsASigned16BitValue) {
  std::uint32_t steps = 0;
  // The sum is 4096 * 65536 + 4095 * 4096 / 2 = 276822016, or 0x107FF800.
  for (std::uint32_t i = 0; i < BlockSamples; ++i) steps += 65536u + i;

  SelectWaveform(*Osc, WaveformKind::Noise);
  Osc->PhaseAccumulator = 0;
  std::vector<std::uint32_t> phases;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  Block block;
  for (int n = 0; n < 1000; ++n) {
    const std::uint32_t before = Osc->PhaseAccumulator;
    // Drawing from a copy foretells the block's draw without advancing the generator that the
    // oscillator uses.
    NoiseRandom replay = Random;
    const int draw = replay.Next();
    Osc->GenerateBlock(block.data());
    ASSERT_EQ(Random.State, replay.State) << "one draw per block, block " << n;
    // The noise phase is not masked and runs through all 32 bits. Unsigned subtraction stays right
    // when it wraps, and the cast then gives the jump its sign.
    const auto jump = static_cast<std::int32_t>(Osc->PhaseAccumulator - before - steps);
    ASSERT_EQ(jump % 256, 0) << n;
    ASSERT_GE(jump, -32768) << n;
    ASSERT_LE(jump, 32512) << n;
    // % keeps the sign of its left side, so 256 is added before the second one: a jump of -10752
    // is -42 * 256, and -42 + 256 = 214 = 31958 % 256.
    ASSERT_EQ(((jump / 256) % 256 + 256) % 256, draw % 256) << n;
    lowest = std::min(lowest, jump);
    highest = std::max(highest, jump);
    phases.push_back(Osc->PhaseAccumulator);
  }
  EXPECT_EQ(lowest, -32768);
  EXPECT_EQ(highest, 32512);
  // From seed 1: the draws 31308 and 31958 give jumps of +19456 and -10752.
  const std::vector<std::uint32_t> start(phases.begin(), phases.begin() + 4);
  // The first block ends on 0x107FF800 + 0x4C00 (19456) = 0x10804400; the second adds 0x107FF800
  // again and takes off 0x2A00 (10752), which gives 0x21001200.
  EXPECT_EQ(start, (std::vector<std::uint32_t>{0x10804400u, 0x21001200u, 0x31807300u, 0x42000600u}));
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
  // The phase alternates between positions 0 and 4096, the sine's two zero crossings.
  EXPECT_TRUE(std::all_of(sine.begin(), sine.end(), [](Sample s) { return s == 0; }));
  const Block square = Generate(WaveformKind::Square, 1 << 28);
  const Block impulse = Generate(WaveformKind::Impulse, 1 << 28);
  for (int i = 0; i < BlockSamples; ++i) {
    // Each step lands in the other half, so the square changes sign and the impulse fires on each
    // sample.
    ASSERT_EQ(square[i], i % 2 == 0 ? 16384 : -16384) << i;
    ASSERT_EQ(impulse[i], i % 2 == 0 ? -16384 : 16384) << i;
  }
}

TEST_F(OscillatorTest, NegativeIncrementRunsTheImpulseBackwards) {
  const Block block = Generate(WaveformKind::Impulse, -Increment1000Hz);
  // Masked to 29 bits the step is 2^29 - 12173943, nearly a whole cycle forward. From phase 0 it
  // lands in the second half (-16384). The next two steps each pass the end of the cycle and give
  // +16384, although their phases stay in the second half.
  EXPECT_EQ(block[0], -16384);
  EXPECT_EQ(block[1], 16384);
  EXPECT_EQ(block[2], 16384);
}

TEST_F(OscillatorTest, InterpolationRoundsTowardMinusInfinity) {
  // A private table whose second half reads -12 then -25: halfway is -18.5.
  WaveTable table{};
  table[100] = 12;
  table[101] = 25;
  Osc->Table = &table;
  // Kind is set directly, since SelectWaveform would choose a table of its own instead of the
  // private one.
  Osc->Kind = WaveformKind::Sine;
  Osc->PhaseIncrement = 0;
  // Second half, entry 100, fraction one half: the samples read are -12 and -25. Cutting toward
  // zero would give -18.
  Osc->PhaseAccumulator = ((4096u + 100u) << 16) | 0x8000u;
  Block block;
  Osc->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -19);
  // A sum of -1 stays -1.
  table[101] = 0;
  table[100] = 1;
  // The weights are 1 for -1 and 65535 for 0, so the sum is -1 in 65536ths; cutting toward zero
  // would lose it.
  Osc->PhaseAccumulator = ((4096u + 100u) << 16) | 0xFFFFu;
  Osc->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -1);
}

TEST_F(OscillatorTest, EdgesOfTheHalvesReadAcrossToTheOtherHalf) {
  // Position 4095 interpolates toward -T[0], position 8191 toward +T[0].
  WaveTable table{};
  table[0] = 1000;
  table[4095] = 3000;
  Osc->Table = &table;
  Osc->Kind = WaveformKind::Square;
  Osc->PhaseIncrement = 0;
  Block block;
  Osc->PhaseAccumulator = (4095u << 16) | 0x8000u;
  Osc->GenerateBlock(block.data());
  EXPECT_EQ(block[0], 1000);  // (3000 + -1000) / 2
  Osc->PhaseAccumulator = (8191u << 16) | 0x8000u;
  Osc->GenerateBlock(block.data());
  EXPECT_EQ(block[0], -1000);  // (-3000 + 1000) / 2
}

TEST_F(OscillatorTest, ConsecutiveBlocksAreOneUninterruptedRun) {
  for (WaveformKind kind : {WaveformKind::Sine, WaveformKind::Square, WaveformKind::Triangle,
                            WaveformKind::Sawtooth, WaveformKind::Impulse}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::int32_t increment = 5356535;  // 440 Hz
    const std::uint32_t start = 0x0ABCDEF1u;
    std::array<Sample, 2 * BlockSamples> two;
    SelectWaveform(*Osc, kind);
    Osc->PhaseIncrement = increment;
    Osc->PhaseAccumulator = start;
    Osc->GenerateBlock(two.data());
    Osc->GenerateBlock(two.data() + BlockSamples);

    // One long run of the per-sample rule through a double-length reference.
    Oscillator single(*Tables, Random);
    SelectWaveform(single, kind);
    single.PhaseIncrement = increment;
    single.PhaseAccumulator = start;
    std::array<Sample, 2 * BlockSamples> run;
    GenerateBlockReference(single, run.data());
    GenerateBlockReference(single, run.data() + BlockSamples);
    EXPECT_EQ(two, run);
    EXPECT_EQ(Osc->PhaseAccumulator, single.PhaseAccumulator);
    // A step across a block boundary: the last sample of the first block
    // and the first of the second come from consecutive phases.
    EXPECT_EQ(Osc->PhaseAccumulator, (start + 2u * BlockSamples * static_cast<std::uint32_t>(increment)) & PhaseMask);
  }
}

TEST_F(OscillatorTest, NoiseBitsAboveTheMaskDoNotDisturbTheTablePath) {
  const Block clean = Generate(WaveformKind::Sine, Increment1000Hz, 0x01234567u);
  // The mask takes 0xE1234567 back to 0x01234567. Noise leaves such high bits behind, 0x42000600
  // after four blocks for example, and a change of waveform may carry them over.
  const Block dirty = Generate(WaveformKind::Sine, Increment1000Hz, 0xE1234567u);
  EXPECT_EQ(clean, dirty);
  EXPECT_EQ(Osc->PhaseAccumulator, (0x01234567u + 4096u * Increment1000Hz) & PhaseMask);
}

// Every kernel this processor can run, named for the messages.
struct NamedKernels {
  const char* Name;
  kernels::KernelSet Set;
};

std::vector<NamedKernels> AvailableKernels() {
  std::vector<NamedKernels> all = {{"portable", kernels::PortableKernels()}};
#ifdef QELTONE_HAVE_AVX2_KERNELS
  // A build that has the AVX2 code may still run on a processor without it, where calling it would
  // end the test with an illegal instruction.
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
  // Every kind, and values outside them.
  std::vector<std::int16_t> kinds = {WaveformCount, -1, 32767, -32768};
  for (std::int16_t value = 0; value < WaveformCount; ++value) kinds.push_back(value);

  // Each set is run on 10 kinds, 19 phases and 53 increments, 10070 blocks in all, so the first
  // mismatch stops the test.
  for (const NamedKernels& k : AvailableKernels()) {
    SCOPED_TRACE(k.Name);
    for (std::int16_t kindValue : kinds) {
      const auto kind = static_cast<WaveformKind>(kindValue);
      const WaveTable& table = TableFor(*Tables, kind);
      for (std::uint32_t phase : phases) {
        for (std::int32_t increment : increments) {
          Oscillator reference(*Tables, Random);
          SelectWaveform(reference, kind);
          reference.PhaseAccumulator = phase;
          reference.PhaseIncrement = increment;
          Block expected;
          GenerateBlockReference(reference, expected.data());

          Block actual;
          if (kind == WaveformKind::Noise) {
            // The kernel gets no draw: a noise block's samples follow from its start phase alone,
            // and the draw only moves the phase for the next block. So it does not matter that the
            // reference runs the shared generator on.
            k.Set.Noise(Tables->NoiseTable.data(), phase, actual.data());
          } else if (kind == WaveformKind::Impulse) {
            k.Set.Impulse(phase, increment, actual.data());
          } else {
            k.Set.Table(table.data(), phase, increment, actual.data());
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
  // The remainder 0 ... 32768 becomes -16384 ... 16384. The cast to int comes before the
  // subtraction, which would otherwise wrap as unsigned.
  for (auto& v : *custom) v = static_cast<std::int16_t>(static_cast<int>(rng() % 32769) - 16384);
  for (int round = 0; round < 200; ++round) {
    // Two values past the six are drawn as well.
    const auto kind = static_cast<WaveformKind>(static_cast<int>(rng() % (WaveformCount + 2)));
    const std::uint32_t phase = rng();
    const auto increment = static_cast<std::int32_t>(rng());
    const std::uint32_t seedState = rng();

    Oscillator fast(*Tables, Random);
    SelectWaveform(fast, kind);
    // Noise and impulse are left out because their kernels do not take this table.
    if (round % 3 == 0 && kind != WaveformKind::Noise && kind != WaveformKind::Impulse) fast.Table = custom.get();
    fast.PhaseAccumulator = phase;
    fast.PhaseIncrement = increment;
    Oscillator slow = fast;  // copies the references to the same tables and generator

    // Both oscillators draw from the one Random, so it is set back before each run; its state
    // after the first run is kept aside before the second overwrites it.
    Random.State = seedState;
    Block a;
    fast.GenerateBlock(a.data());
    const std::uint32_t randomAfterFast = Random.State;
    Random.State = seedState;
    Block b;
    GenerateBlockReference(slow, b.data());
    ASSERT_EQ(a, b) << round;
    ASSERT_EQ(fast.PhaseAccumulator, slow.PhaseAccumulator) << round;
    ASSERT_EQ(randomAfterFast, Random.State) << round;
  }
}

}  // namespace
