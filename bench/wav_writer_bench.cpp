// Saving 600 s of sine to a fresh file in /tmp, as "Save As..." does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "repeated.h"
#include "audio/wav_writer.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"

namespace {

// Each run sets up its own oscillator, while the tables are static, so they stay off the stack and
// are filled again on each call. A failed write reaches the benchmark through SkipWithError.
void BM_WriteWavFile600sSine(benchmark::State& state) {
  static WaveTables tables;
  NoiseRandom random;
  BuildWaveTables(tables, random, 1);
  Oscillator oscillator(tables, random);
  SelectWaveform(oscillator, static_cast<WaveformKind>(state.range(0)));
  std::string path = "/tmp/qeltone-bench-" + std::to_string(getpid()) + ".wav";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // The unlink stays outside the timed part.
    state.PauseTiming();
    unlink(path.c_str());   // a fresh file each time
    state.ResumeTiming();
    platform::Result result = WriteWavFile(oscillator, "1000", path, 600.0);
    if (!result.Ok) state.SkipWithError(result.Reason.c_str());
    bytes += 46 + 2 * 600 * SampleRate;
  }
  unlink(path.c_str());
  state.SetBytesProcessed(bytes);
}
// The arguments 0, 1 and 5 are cast to WaveformKind, so one function times three waveforms.
BENCHMARK(BM_WriteWavFile600sSine)->Arg(0)->Arg(1)->Arg(5)->ArgName("kind")->Unit(benchmark::kMillisecond)->Apply(Repeated);

}  // namespace
