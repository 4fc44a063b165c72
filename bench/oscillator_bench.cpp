// GenerateBlock (the fast path this processor runs) against the literal
// per-sample rule, per waveform kind. items_per_second is samples per second.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "synth/oscillator.h"
#include "synth/wave_tables.h"

namespace {

struct Setup {
  Setup() : tables(std::make_unique<WaveTables>()) {
    BuildWaveTables(*tables, random, 1);
    oscillator = std::make_unique<Oscillator>(*tables, random);
  }
  NoiseRandom random;
  std::unique_ptr<WaveTables> tables;
  std::unique_ptr<Oscillator> oscillator;
};

template <bool Reference>
void Generate(benchmark::State& state) {
  Setup s;
  const auto kind = static_cast<WaveformKind>(state.range(0));
  s.oscillator->Table = &TableFor(*s.tables, kind);
  s.oscillator->Kind = kind;
  s.oscillator->PhaseIncrement = 5356535;  // 440 Hz
  std::array<Sample, BlockSamples> block;
  for (auto _ : state) {
    if constexpr (Reference) {
      GenerateBlockReference(*s.oscillator, block.data());
    } else {
      s.oscillator->GenerateBlock(block.data());
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BlockSamples);
  state.SetLabel(std::string(SettingsName(kind)));
}

void Kinds(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < WaveformCount; ++kind) b->Arg(kind);
}

void BM_GenerateBlock(benchmark::State& state) { Generate<false>(state); }
void BM_GenerateBlockReference(benchmark::State& state) { Generate<true>(state); }

BENCHMARK(BM_GenerateBlock)->Apply(Kinds);
BENCHMARK(BM_GenerateBlockReference)->Apply(Kinds);

}  // namespace
