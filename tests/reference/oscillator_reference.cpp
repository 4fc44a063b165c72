/*
 * Computes one block of samples from an oscillator's state by one of three rules: interpolation in
 * a half-cycle table, pulses at the half-cycle edges, or noise. GenerateBlockReference picks the
 * rule from Kind. Each rule works on a local copy of the phase and stores it back after the last
 * sample, so successive calls continue one signal. The noise rule also draws once from the
 * oscillator's random source per block.
 */
#include "tests/reference/oscillator_reference.h"

namespace {

// The table holds half a cycle; the other half is its negative, so position 5000 gives minus entry
// 904.
std::int32_t TableValue(const WaveTable& table, std::uint32_t position) {
  if (position < 4096) return table[position];
  return -static_cast<std::int32_t>(table[position - 4096]);
}

void TableReference(Oscillator& o, Sample* buffer) {
  const WaveTable& table = *o.Table;
  std::uint32_t p = o.PhaseAccumulator;
  for (int i = 0; i < BlockSamples; ++i) {
    const std::uint32_t position = (p >> 16) & 0x1FFF;
    const std::uint32_t next = (position + 1) & 0x1FFF;
    const std::int32_t a = TableValue(table, position);
    const std::int32_t b = TableValue(table, next);
    const auto frac = static_cast<std::int32_t>(p & 0xFFFF);
    // Linear interpolation: a = 100, b = 200 and frac = 16384, a quarter step, give 125.
    const std::int32_t s = ((65536 - frac) * a + frac * b) >> 16;
    buffer[i] = static_cast<Sample>(s);
    p = (p + static_cast<std::uint32_t>(o.PhaseIncrement)) & PhaseMask;
  }
  o.PhaseAccumulator = p;
}

void ImpulseReference(Oscillator& o, Sample* buffer) {
  std::uint32_t p = o.PhaseAccumulator;
  for (int i = 0; i < BlockSamples; ++i) {
    const std::uint32_t oldPosition = (p >> 16) & 0x1FFF;
    p = (p + static_cast<std::uint32_t>(o.PhaseIncrement)) & PhaseMask;
    const std::uint32_t newPosition = (p >> 16) & 0x1FFF;
    Sample s = 0;
    // A position that went down has wrapped into a new cycle. This is tested first, so a wrap wins
    // over the half-cycle edge.
    if (oldPosition > newPosition) {
      s = 16384;
    } else if (newPosition >= 4096 && oldPosition < 4096) {
      s = -16384;
    }
    buffer[i] = s;
  }
  o.PhaseAccumulator = p;
}

void NoiseReference(Oscillator& o, Sample* buffer) {
  const WaveTable& noise = o.Tables.NoiseTable;
  std::uint32_t p = o.PhaseAccumulator;
  for (int i = 0; i < BlockSamples; ++i) {
    const std::int16_t a = noise[(p >> 16) & 0x0FFF];
    const std::int16_t b = noise[p & 0x0FFF];
    buffer[i] = static_cast<Sample>(a + (b >> 1));
    p = p + 65536u + static_cast<std::uint32_t>(i);
  }
  const int r = o.Random.Next();
  // Only the low 16 bits count, read as signed: r = 200 gives 51200, which becomes -14336.
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>((r % 1024) * 256));
  p = p + static_cast<std::uint32_t>(static_cast<std::int32_t>(d));
  o.PhaseAccumulator = p;
}

}  // namespace

// Written from the rule, not from the waveform table, so that the table's
// choice of algorithm is checked too: noise, impulse, and the table path
// for the others and for any value outside the six.
void GenerateBlockReference(Oscillator& oscillator, Sample* buffer) {
  const auto value = static_cast<int>(oscillator.Kind);
  if (value < 0 || value >= WaveformCount) {
    TableReference(oscillator, buffer);
    return;
  }
  switch (oscillator.Kind) {
    case WaveformKind::Noise: NoiseReference(oscillator, buffer); break;
    case WaveformKind::Impulse: ImpulseReference(oscillator, buffer); break;
    case WaveformKind::Sine:
    case WaveformKind::Square:
    case WaveformKind::Triangle:
    case WaveformKind::Sawtooth: TableReference(oscillator, buffer); break;
  }
}
