// GenerateBlock (the fast path this processor runs) and the portable
// kernels against the literal per-sample rule, per waveform kind.
// items_per_second is samples per second.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "repeated.h"
#include "synth/oscillator.h"
#include "synth/oscillator_kernels.h"
#include "synth/wave_tables.h"
#include "tests/reference/oscillator_reference.h"

namespace {

// Members are destroyed in reverse order, so Osc goes before the tables its Table pointer leads
// into and before Random, which it was built with.
struct Setup {
  Setup() : Tables(std::make_unique<WaveTables>()) {
    BuildWaveTables(*Tables, Random, 1);
    Osc = std::make_unique<Oscillator>(*Tables, Random);
  }
  NoiseRandom Random;
  std::unique_ptr<WaveTables> Tables;
  std::unique_ptr<Oscillator> Osc;
};

enum class Path { Chosen, Portable, Reference };

// The path is a template argument, so the compiler makes the choice and no test of it runs inside
// the timed loop. The tables are built before the loop and stay out of the measurement.
template <Path Which>
void Generate(benchmark::State& state) {
  Setup s;
  const auto kind = static_cast<WaveformKind>(state.range(0));
  s.Osc->Table = &TableFor(*s.Tables, kind);
  s.Osc->Kind = kind;
  s.Osc->PhaseIncrement = 5356535;  // 440 Hz
  std::array<Sample, BlockSamples> block;
  for (auto _ : state) {
    if constexpr (Which == Path::Reference) {
      GenerateBlockReference(*s.Osc, block.data());
    } else if constexpr (Which == Path::Chosen) {
      s.Osc->GenerateBlock(block.data());
    } else {
      // The kernels alone, without the phase update: the same work per sample.
      const kernels::KernelSet portable = kernels::PortableKernels();
      Oscillator& o = *s.Osc;
      // The kernels take different inputs: noise its own table and the phase but no increment,
      // impulse no table, the rest both a table and the increment.
      if (kind == WaveformKind::Noise) {
        portable.Noise(s.Tables->NoiseTable.data(), o.PhaseAccumulator, block.data());
      } else if (kind == WaveformKind::Impulse) {
        portable.Impulse(o.PhaseAccumulator, o.PhaseIncrement, block.data());
      } else {
        portable.Table(o.Table->data(), o.PhaseAccumulator, o.PhaseIncrement, block.data());
      }
      // Takes the place of the skipped phase update, so that successive iterations start from
      // different phases.
      o.PhaseAccumulator += 0x9E3779B9u;
    }
    // Nothing reads the block, so without these two calls the compiler could drop the very stores
    // being timed.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BlockSamples);
  state.SetLabel(std::string(SettingsName(kind)));
}

// Registers one run per number from 0 to WaveformCount - 1, which Generate reads back with
// state.range(0) and casts to a kind.
void Kinds(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < WaveformCount; ++kind) b->Arg(kind);
}

void BM_GenerateBlock(benchmark::State& state) { Generate<Path::Chosen>(state); }
void BM_GenerateBlockPortable(benchmark::State& state) { Generate<Path::Portable>(state); }
void BM_GenerateBlockReference(benchmark::State& state) { Generate<Path::Reference>(state); }

BENCHMARK(BM_GenerateBlock)->Apply(Kinds)->Apply(Repeated);
BENCHMARK(BM_GenerateBlockPortable)->Apply(Kinds)->Apply(Repeated);
BENCHMARK(BM_GenerateBlockReference)->Apply(Kinds)->Apply(Repeated);

}  // namespace
