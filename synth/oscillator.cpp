#include "synth/oscillator.h"

#include <cstring>

#include "synth/oscillator_kernels.h"

// The table and impulse kernels compute each sample's phase in closed form
// from the block's start phase instead of carrying it from sample to
// sample: the masked phase is arithmetic modulo 2^29, so P0 + k * increment,
// masked, is the phase the per-sample rule reaches at sample k. That leaves
// every sample independent, which is what lets the loops vectorise.

namespace kernels {

void TablePortable(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out) {
  // The whole cycle, second half negated, with position 0 again at 8192,
  // so that a position and its neighbour are two plain reads.
  std::int16_t cycle[2 * TableLength + 1];
  for (int i = 0; i < TableLength; ++i) {
    cycle[i] = table[i];
    cycle[TableLength + i] = static_cast<std::int16_t>(-table[i]);
  }
  cycle[2 * TableLength] = table[0];
  const auto step = static_cast<std::uint32_t>(increment);
  for (int k = 0; k < BlockSamples; ++k) {
    const std::uint32_t p = phase + static_cast<std::uint32_t>(k) * step;
    const std::uint32_t position = (p >> 16) & 0x1FFF;
    const std::int32_t a = cycle[position];
    const std::int32_t b = cycle[position + 1];
    const auto frac = static_cast<std::int32_t>(p & 0xFFFF);
    // ((65536 - frac) a + frac b) >> 16 with a * 65536 split off exactly.
    out[k] = static_cast<Sample>(a + ((frac * (b - a)) >> 16));
  }
}

void ImpulsePortable(std::uint32_t phase, std::int32_t increment, Sample* out) {
  const auto step = static_cast<std::uint32_t>(increment);
  for (int k = 0; k < BlockSamples; ++k) {
    const std::uint32_t before = phase + static_cast<std::uint32_t>(k) * step;
    const std::uint32_t oldPosition = (before >> 16) & 0x1FFF;
    const std::uint32_t newPosition = ((before + step) >> 16) & 0x1FFF;
    const bool wrapped = oldPosition > newPosition;
    const bool crossed = newPosition >= 4096 && oldPosition < 4096;
    out[k] = static_cast<Sample>(wrapped ? 16384 : (crossed ? -16384 : 0));
  }
}

void NoisePortable(const std::int16_t* noise, std::uint32_t phase, Sample* out) {
  std::uint32_t p = phase;
  for (int i = 0; i < BlockSamples; ++i) {
    out[i] = static_cast<Sample>(noise[(p >> 16) & 0x0FFF] + (noise[p & 0x0FFF] >> 1));
    p += 65536u + static_cast<std::uint32_t>(i);
  }
}

KernelSet PortableKernels() { return {TablePortable, ImpulsePortable, NoisePortable}; }

KernelSet BestKernels() {
#ifdef QELTONE_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {TableAvx2, ImpulseAvx2, NoiseAvx2};
#endif
  return PortableKernels();
}

}  // namespace kernels

namespace {

// The noise phase after one block: the steps 65536 + i for i = 0 ... 4095.
constexpr std::uint32_t NoiseBlockAdvance = 65536u * BlockSamples + (BlockSamples - 1u) * BlockSamples / 2;

const kernels::KernelSet& Kernels() {
  static const kernels::KernelSet chosen = kernels::BestKernels();
  return chosen;
}

}  // namespace

// Start-up state: a valid table for the table path and a silent, still
// phase, until set-up, Start and the frequency text set the real values.
Oscillator::Oscillator(const WaveTables& tables, NoiseRandom& random)
    : Table(&tables.SineTable),
      Kind(WaveformKind::Sine),
      PhaseAccumulator(0),
      PhaseIncrement(0),
      Tables(tables),
      Random(random) {}

void Oscillator::GenerateBlock(Sample* buffer) {
  const kernels::KernelSet& k = Kernels();
  const auto blockStep = static_cast<std::uint32_t>(PhaseIncrement) * BlockSamples;
  switch (RuleFor(Kind)) {
    case BlockRule::Noise: {
      k.Noise(Tables.NoiseTable.data(), PhaseAccumulator, buffer);
      // The jump keeps (r mod 1024) * 256 in 16 bits, read as signed.
      const int r = Random.Next();
      const auto jump = static_cast<std::int16_t>(static_cast<std::uint16_t>((r % 1024) * 256));
      PhaseAccumulator += NoiseBlockAdvance + static_cast<std::uint32_t>(static_cast<std::int32_t>(jump));
      break;
    }
    case BlockRule::Impulse:
      k.Impulse(PhaseAccumulator, PhaseIncrement, buffer);
      PhaseAccumulator = (PhaseAccumulator + blockStep) & PhaseMask;
      break;
    case BlockRule::Table:
      k.Table(Table->data(), PhaseAccumulator, PhaseIncrement, buffer);
      PhaseAccumulator = (PhaseAccumulator + blockStep) & PhaseMask;
      break;
  }
}
