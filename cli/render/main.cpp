// qeltone-render: writes the WAV file that "Save As..." would write, from the
// command line, with no GUI library loaded; with the signal options, the
// test signals the dialog does not make (levels, coloured noise, sweeps,
// fades, stereo, other rates and formats).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output_file.h"
#include "audio/tone_name.h"
#include "audio/wav_writer.h"
#include "cli/common/command_line.h"
#include "cli/render/processors.h"
#include "platform/core/replace_file.h"
#include "qeltone/version.h"
#include "signals/signal.h"
#include "signals/stretched_render.h"
#include "synth/decimal.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/wave_tables.h"

namespace {

constexpr const char* Version = QelToneVersion;

// The renderer's own options; the signal options are cli/common's.
constexpr OwnOption Own[] = {
    {"--output", "-o", "FILE",
     "output file, - for standard output\n"
     "(default: the dialog's proposed name, e.g. sin1000.wav;\n"
     "pink.wav or brown.wav)"},
    HelpOption,
    VersionOption,
};

// The leading std::string makes each + below append to a string; two bare literals joined by +
// would not compile.
const std::string Usage = std::string(
    "Usage: qeltone-render [OPTION]...\n"
    "Write a test tone as a WAV file. Without the signal options it is a 16-bit mono\n"
    "44100 Hz file, exactly as the ") + QelToneName + std::string("'s \"Save As...\" writes it.\n"
    "\n") +
    WaveOptionHelp() +
    "  --freq TEXT         frequency text, read as the frequency box is read (default 1000)\n"
    "  --duration TEXT     seconds, read as the Save Tone dialog reads them (default 1.0)\n"
    "  --seed N            seed of the noise and the dither, 0-65535 (default: from the clock)\n"
    "  --phase N           start phase, 32-bit unsigned, decimal or 0x hex (default 0)\n" +
    OwnOptionsHelp(Own) +
    "\n"
    "Signal options:\n" +
    SignalOptionsHelp + "\n" + LevelsHelp +
    "\n"
    "Options also take the form --option=value.\n"
    "Exit status: 0 on success, 1 for a usage problem, 2 when the file cannot be written.\n";

// The header and the encoded frames to `fd`; false with errno set when a
// write fails. Counts the frames held at full scale into `clipped`.
bool WriteRender(const Signal& signal, const RenderThreads& workers, int fd, std::int64_t& clipped) {
  // The frame count goes into the header before any frame is rendered, so the output needs no
  // seeking back and may be a pipe. The signal must therefore be finite: Frames is read without a
  // check.
  const std::vector<std::uint8_t> header = WavHeader(signal.Layout, *signal.Frames);
  if (!platform::WriteAll(fd, header.data(), header.size())) return false;
  int writeError = 0;
  const RenderResult result = RenderStretches(signal, workers, [&](const std::uint8_t* bytes, std::size_t size) {
    if (platform::WriteAll(fd, bytes, size)) return true;
    // Kept at the moment of failure, since calls made while the render winds down may change
    // errno; it is put back below for the caller's message.
    writeError = errno;
    return false;
  });
  clipped = result.ClippedFrames;
  if (!result.Complete) errno = writeError;
  return result.Complete;
}

// Whole seconds, rounded down, so a limit given in a message is never more than fits: 100000
// frames at 44100 Hz give "2".
std::string Seconds(std::int64_t frames, int rate) { return std::to_string(frames / rate); }

// The file as the signal options ask for it. Every check comes before the
// file is made, so a refused combination leaves nothing behind.
int RenderSignal(const SignalRecipe& recipe, const std::optional<std::string>& output) {
  // Choosing one side forces two channels, whatever Channels says; otherwise Channels counts, and
  // mono is the default.
  const WavLayout layout{recipe.Format, recipe.Channel ? 2 : recipe.Channels.value_or(1), recipe.Rate};
  const std::int64_t frames = *SignalFrames(recipe);
  if (frames > MaxFrames(layout))
    Fail(1, "--duration '" + *recipe.DurationText + "' is too long: a WAV file of this format holds at most " +
                Seconds(MaxFrames(layout), recipe.Rate) + " seconds");
  const RenderThreads workers = ProcessorThreads();
  SignalBuild built = BuildSignal(recipe, workers);
  if (!built.Value) Fail(1, built.Problem);
  const Signal& signal = *built.Value;

  std::int64_t clipped = 0;
  // Shared by standard output and the file. It sets `clipped` through the reference, so the count
  // means something only after it has run.
  auto body = [&](int fd) { return WriteRender(signal, workers, fd, clipped); };
  if (output && *output == "-") {
    if (!body(STDOUT_FILENO)) Fail(2, std::string("cannot write: ") + std::strerror(errno));
    ReportClipping(clipped, frames);
    return 0;
  }
  const bool defaultName = !output;
  std::string path = output.value_or("");
  if (defaultName) {
    // Coloured noise has a fixed name, giving pink.wav or brown.wav; the other sounds take theirs
    // from the kind and the frequency text.
    path = recipe.Family == SignalFamily::Pink    ? "pink"
           : recipe.Family == SignalFamily::Brown ? "brown"
                                                : DefaultNameStem(recipe.Kind, recipe.FrequencyText);
    path += ".wav";
  }
  // The full size is known beforehand: one second of 16-bit mono at 44100 Hz is the header plus
  // 88200 bytes.
  platform::Result result = WriteWholeFile(path, HeaderBytes(layout) + frames * signal.FrameBytes(), body);
  if (!result.Ok) Fail(2, result.Reason);
  ReportClipping(clipped, frames);
  if (defaultName) std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace

// Reads the options into a recipe, then takes one of two ways. A recipe for which ProgramSamples()
// holds is written here through an Oscillator as 16-bit mono at 44100 Hz; any other goes to
// RenderSignal, which has its own length check and output handling.
int main(int argc, char** argv) {
  SetProgramName("qeltone-render");
  SignalRecipe recipe;
  // Set before the options are read, so --duration replaces it and the text is there for both
  // ways, which dereference it unchecked.
  recipe.DurationText = "1.0";
  std::optional<std::string> output;
  ReadCommandLine(argc, argv, Own, recipe, [&](std::string_view name, const std::string& value) {
    if (name == "--help") {
      std::fputs(Usage.c_str(), stdout);
      // Standard output is buffered, so a failed write may show only at the flush; status 2 then
      // reports it.
      std::exit(std::fflush(stdout) == 0 ? 0 : 2);
    }
    if (name == "--version") {
      std::printf("qeltone-render %s\n", Version);
      std::exit(std::fflush(stdout) == 0 ? 0 : 2);
    }
    // Help and version have exited by now, which leaves --output as the only one of the renderer's
    // own options to arrive here.
    output = value;
  });

  if (!recipe.ProgramSamples()) return RenderSignal(recipe, output);

  const std::string& duration = *recipe.DurationText;
  double seconds = ReadDecimal(duration);
  // Checked before the tables are built and the output is opened, so a tone that is too long
  // leaves no file behind.
  if (SampleCountForDuration(seconds) > MaxToneSamples)
    Fail(1, "--duration '" + duration + "' is too long: a WAV file holds at most " +
                Seconds(MaxToneSamples, SampleRate) + " seconds of 16-bit mono at 44100 Hz");

  // Static storage keeps the tables off the stack. They are built, with the seed, before the
  // oscillator is made from them and the same random source.
  static WaveTables tables;
  NoiseRandom random;
  BuildWaveTables(tables, random, recipe.Seed);
  Oscillator oscillator(tables, random);
  SelectWaveform(oscillator, recipe.Kind);
  oscillator.PhaseAccumulator = recipe.Phase;
  // The start phase is set here, but no step: the frequency travels as text to the WriteWav call
  // below.
  oscillator.PhaseIncrement = 0;

  if (output && *output == "-") {
    platform::Result result = WriteWavStream(oscillator, recipe.FrequencyText, STDOUT_FILENO, seconds);
    if (!result.Ok) Fail(2, result.Reason);
    return 0;
  }
  bool defaultName = !output;
  std::string path = defaultName ? DefaultNameStem(recipe.Kind, recipe.FrequencyText) + ".wav" : *output;
  platform::Result result = WriteWavFile(oscillator, recipe.FrequencyText, path, seconds);
  if (!result.Ok) Fail(2, result.Reason);
  // The name is printed only when the program chose it, and only once the file has been written.
  if (defaultName) std::printf("%s\n", path.c_str());
  return 0;
}
