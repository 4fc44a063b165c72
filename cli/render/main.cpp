// qeltone-render: writes the WAV file that "Save As..." would write, from the
// command line, with no GUI library loaded; with the signal options, the
// test signals the dialog does not make (levels, coloured noise, sweeps,
// fades, stereo, other rates and formats).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/output_file.h"
#include "audio/tone_name.h"
#include "audio/wav_writer.h"
#include "platform/core/replace_file.h"
#include "platform/core/text.h"
#include "qeltone/version.h"
#include "synth/decimal.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/wave_tables.h"
#include "signals/coloured_noise.h"
#include "signals/periodic_source.h"
#include "signals/program_noise.h"
#include "signals/stretched_render.h"
#include "synth/waveform.h"

namespace {

constexpr const char* Version = QelToneVersion;

constexpr const char* Usage =
    "Usage: qeltone-render [OPTION]...\n"
    "Write a test tone as a WAV file. Without the signal options it is a 16-bit mono\n"
    "44100 Hz file, exactly as the Qel Tone Generator's \"Save As...\" writes it.\n"
    "\n"
    "  --wave NAME|0-5     sine, square, triangle, sawtooth, impulse or noise (0-5),\n"
    "                      or pink or brown noise (default sine)\n"
    "  --freq TEXT         frequency text, read as the frequency box is read (default 1000)\n"
    "  --duration TEXT     seconds, read as the Save Tone dialog reads them (default 1.0)\n"
    "  --seed N            seed of the noise and the dither, 0-65535 (default: from the clock)\n"
    "  --phase N           start phase, 32-bit unsigned, decimal or 0x hex (default 0)\n"
    "  -o, --output FILE   output file, - for standard output\n"
    "                      (default: the dialog's proposed name, e.g. sin1000.wav;\n"
    "                      pink.wav or brown.wav)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Signal options:\n"
    "  --level DBFS        peak level in dB relative to full scale, 0 or below (0 dBFS is\n"
    "                      32767 in 16 bits); default: the dialog's level, 6.02 dB below\n"
    "  --dither            add triangular dither of one step before rounding (s16, s24)\n"
    "  --sweep END         move the frequency from --freq to END Hz over the duration\n"
    "                      (periodic waveforms; both within 0 to half the rate)\n"
    "  --sweep-kind KIND   log (default; equal time per octave) or linear\n"
    "  --fade MS           raised-cosine fade in and out of MS milliseconds each\n"
    "  --channels 1|2      mono (default) or stereo\n"
    "  --channel NAME      left, right or both (default): where a stereo file's tone is;\n"
    "                      the other channel is silent. Implies --channels 2\n"
    "  --rate HZ           44100 (default), 48000, 88200 or 96000\n"
    "  --format NAME       s16 (default), s24 or f32 (32-bit float)\n"
    "\n"
    "The level is a peak level: the peak of the waveform, whatever its own shape.\n"
    "The RMS level then is, below the peak: sine 3.01 dB, square 0 dB, triangle and\n"
    "sawtooth 4.77 dB, impulse 10*log10(rate / (2 * frequency)) dB. Noise is set by the\n"
    "peak of the whole render; its RMS is then about 7.3 dB below for noise, and 10 to\n"
    "14 dB below for pink and brown (more for longer renders). Pink noise falls\n"
    "3.01 dB and brown noise 6.02 dB per octave.\n"
    "\n"
    "Options also take the form --option=value.\n"
    "Exit status: 0 on success, 1 for a usage problem, 2 when the file cannot be written.\n";

[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qeltone-render: %s\n", message.c_str());
  if (code == 1) std::fputs("Try 'qeltone-render --help' for more information.\n", stderr);
  std::exit(code);
}

// A whole unsigned number, decimal or with 0x/0X hexadecimal, up to `max`.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > max) return std::nullopt;
  }
  return value;
}

// The waveforms of the renderer: the program's six and two noises of its own.
enum class Signal { Program, Pink, Brown };

struct Wave {
  WaveformKind kind;
  Signal signal;
};

std::optional<Wave> ParseWave(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5')
    return Wave{static_cast<WaveformKind>(text[0] - '0'), Signal::Program};
  if (auto kind = KindFromSettingsName(text)) return Wave{*kind, Signal::Program};
  if (platform::EqualIgnoringCase(text, "pink")) return Wave{WaveformKind::Noise, Signal::Pink};
  if (platform::EqualIgnoringCase(text, "brown")) return Wave{WaveformKind::Noise, Signal::Brown};
  return std::nullopt;
}

// A whole decimal number with nothing after it, finite.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// What the signal options ask for; set only when at least one is given.
struct SignalOptions {
  bool any = false;
  std::optional<double> level;
  bool dither = false;
  std::optional<double> sweepEnd;
  std::optional<SweepKind> sweepKind;
  std::optional<double> fadeMs;
  std::optional<int> channels;
  std::optional<ChannelChoice> channel;
  int rate = SampleRate;
  FileFormat format = FileFormat::S16;
};

// The processors this process may run on (taskset, cgroups), not all the
// machine has: more threads than that only queue for them.
int Workers() {
  cpu_set_t set;
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                            : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 16);
}

// The header and the encoded frames to `fd`; false with errno set when a
// write fails.
bool WriteRender(const SignalSource& source, std::int64_t frames, const SampleEncoder& encoder,
                 const WavLayout& layout, std::uint64_t ditherSeed, int workers, int fd) {
  const std::vector<std::uint8_t> header = WavHeader(layout, frames);
  if (!platform::WriteAll(fd, header.data(), header.size())) return false;
  int writeError = 0;
  const bool ok = RenderStretches(source, frames, encoder, ditherSeed, workers,
                                  [&](const std::uint8_t* bytes, std::size_t size) {
                                    if (platform::WriteAll(fd, bytes, size)) return true;
                                    writeError = errno;
                                    return false;
                                  });
  if (!ok) errno = writeError;
  return ok;
}

std::string Seconds(std::int64_t frames, int rate) { return std::to_string(frames / rate); }

// The file as the signal options ask for it. Every check comes before the
// file is made, so a refused combination leaves nothing behind.
int RenderSignal(const Wave& wave, const SignalOptions& o, const std::string& frequency, const std::string& duration,
                 std::uint16_t seed, std::uint32_t phase, const std::optional<std::string>& output) {
  const bool noise = wave.signal != Signal::Program || wave.kind == WaveformKind::Noise;
  if (o.dither && o.format == FileFormat::F32) Fail(1, "--dither is for s16 and s24: float samples are not rounded");
  if (o.sweepKind && !o.sweepEnd) Fail(1, "--sweep-kind needs --sweep");
  if (o.sweepEnd && noise) Fail(1, "--sweep needs a periodic waveform: noise has no frequency");
  if (o.channels && *o.channels == 1 && o.channel) Fail(1, "--channel needs a stereo file (--channels 2)");
  const int channels = o.channel ? 2 : o.channels.value_or(1);
  const WavLayout layout{o.format, channels, o.rate};

  const std::int64_t counted = SampleCountForDuration(ReadDecimal(duration), static_cast<std::uint32_t>(o.rate));
  if (counted > MaxFrames(layout))
    Fail(1, "--duration '" + duration + "' is too long: a WAV file of this format holds at most " +
                Seconds(MaxFrames(layout), o.rate) + " seconds");
  const std::int64_t frames = counted < 0 ? 0 : counted;

  std::int64_t fadeFrames = 0;
  if (o.fadeMs) {
    const double fade = std::round(*o.fadeMs * o.rate / 1000.0);
    if (2 * fade > static_cast<double>(frames))
      Fail(1, "--fade is too long: a fade in and a fade out of " + std::to_string(*o.fadeMs) +
                  " ms each do not fit the duration");
    fadeFrames = static_cast<std::int64_t>(fade);
  }

  const double startHz = ReadFrequencyText(frequency);
  SweepKind kind = o.sweepEnd ? o.sweepKind.value_or(SweepKind::Log) : SweepKind::None;
  if (kind != SweepKind::None) {
    const double nyquist = o.rate / 2.0;
    for (double f : {startHz, *o.sweepEnd})
      if (f < 0 || f > nyquist || (kind == SweepKind::Log && f == 0))
        Fail(1, "--freq and --sweep must lie within 0 and " + std::to_string(o.rate / 2) +
                    " Hz at this rate (above 0 for a log sweep)");
  }

  std::unique_ptr<SignalSource> source;
  if (wave.signal == Signal::Pink || wave.signal == Signal::Brown) {
    source = std::make_unique<ColouredNoise>(wave.signal == Signal::Pink ? NoiseColour::Pink : NoiseColour::Brown,
                                             seed, o.rate);
  } else if (wave.kind == WaveformKind::Noise) {
    source = std::make_unique<ProgramNoise>(seed, phase, frames, StretchFrames);
  } else {
    PhaseLaw law{startHz / o.rate, o.sweepEnd.value_or(0) / o.rate, kind, frames,
                 static_cast<std::uint64_t>(phase & PhaseMask) << 35};
    source = std::make_unique<PeriodicSource>(wave.kind, law);
  }

  // The level sets the waveform's peak. Noise has no peak of its own, so
  // its level is that of the render's largest sample: the signal is made
  // twice, once to find that peak and once to write it, which costs time
  // but keeps memory flat however long the render. Without --level the
  // program's noise keeps the program's values.
  const double fullScale = o.format == FileFormat::S16 ? 32767.0 : o.format == FileFormat::S24 ? 8388607.0 : 1.0;
  const double peakFraction = o.level ? std::pow(10.0, *o.level / 20.0) : 16384.0 / 32767.0;
  const int workers = Workers();
  double reference = 1.0;
  if (wave.signal != Signal::Program || (noise && o.level)) reference = MeasurePeak(*source, frames, workers);
  const double gain = reference > 0 ? fullScale * peakFraction / reference : 0.0;

  const Encoding encoding{layout, o.channel.value_or(ChannelChoice::Both), gain, o.dither};
  const SampleEncoder encoder(encoding, Fade(frames, fadeFrames));
  auto body = [&](int fd) { return WriteRender(*source, frames, encoder, layout, seed, workers, fd); };

  if (output && *output == "-") {
    if (!body(STDOUT_FILENO)) Fail(2, std::string("cannot write: ") + std::strerror(errno));
    return 0;
  }
  const bool defaultName = !output;
  std::string path = output.value_or("");
  if (defaultName) {
    path = wave.signal == Signal::Pink ? "pink" : wave.signal == Signal::Brown ? "brown" : DefaultNameStem(wave.kind, frequency);
    path += ".wav";
  }
  platform::Result result = WriteWholeFile(path, HeaderBytes(layout) + frames * encoder.FrameBytes(), body);
  if (!result.Ok) Fail(2, result.Reason);
  if (defaultName) std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Wave wave{WaveformKind::Sine, Signal::Program};
  std::string frequency = "1000";
  std::string duration = "1.0";
  std::optional<std::uint16_t> seed;
  std::uint32_t phase = 0;
  std::optional<std::string> output;
  SignalOptions signal;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (arg == "--version") {
      std::printf("qeltone-render %s\n", Version);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      if (size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    if (name == "--dither") {
      if (value) Fail(1, "option '--dither' takes no value");
      signal.any = signal.dither = true;
      continue;
    }
    bool known = name == "--wave" || name == "--freq" || name == "--duration" || name == "--seed" ||
                 name == "--phase" || name == "-o" || name == "--output";
    bool signalOption = name == "--level" || name == "--sweep" || name == "--sweep-kind" || name == "--fade" ||
                        name == "--channels" || name == "--channel" || name == "--rate" || name == "--format";
    if (!known && !signalOption) {
      if (arg.starts_with("-") && arg != "-") Fail(1, "unknown option '" + std::string(name) + "'");
      Fail(1, "unexpected argument '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 >= argc) Fail(1, "option '" + std::string(name) + "' needs a value");
      value = argv[++i];
    }
    std::string v(*value);
    signal.any = signal.any || signalOption;
    if (name == "--wave") {
      auto parsed = ParseWave(v);
      if (!parsed)
        Fail(1, "invalid --wave '" + v + "': expected sine, square, triangle, sawtooth, impulse, noise, 0-5, pink or brown");
      wave = *parsed;
    } else if (name == "--freq") {
      frequency = v;
    } else if (name == "--duration") {
      duration = v;
    } else if (name == "--seed") {
      auto parsed = ParseUnsigned(v, 0xFFFF);
      if (!parsed) Fail(1, "invalid --seed '" + v + "': expected a whole number 0-65535");
      seed = static_cast<std::uint16_t>(*parsed);
    } else if (name == "--phase") {
      auto parsed = ParseUnsigned(v, 0xFFFFFFFF);
      if (!parsed) Fail(1, "invalid --phase '" + v + "': expected a 32-bit unsigned number (decimal or 0x hex)");
      phase = static_cast<std::uint32_t>(*parsed);
    } else if (name == "--level") {
      signal.level = ParseNumber(v);
      if (!signal.level) Fail(1, "invalid --level '" + v + "': expected a number of dBFS, 0 or below");
      if (*signal.level > 0) Fail(1, "invalid --level '" + v + "': the level is a peak level, 0 dBFS or below");
    } else if (name == "--sweep") {
      signal.sweepEnd = ParseNumber(v);
      if (!signal.sweepEnd) Fail(1, "invalid --sweep '" + v + "': expected an end frequency in Hz");
    } else if (name == "--sweep-kind") {
      if (v == "log") signal.sweepKind = SweepKind::Log;
      else if (v == "linear") signal.sweepKind = SweepKind::Linear;
      else Fail(1, "invalid --sweep-kind '" + v + "': expected log or linear");
    } else if (name == "--fade") {
      signal.fadeMs = ParseNumber(v);
      if (!signal.fadeMs || *signal.fadeMs < 0) Fail(1, "invalid --fade '" + v + "': expected milliseconds, 0 or more");
    } else if (name == "--channels") {
      if (v != "1" && v != "2") Fail(1, "invalid --channels '" + v + "': expected 1 or 2");
      signal.channels = v[0] - '0';
    } else if (name == "--channel") {
      if (v == "left") signal.channel = ChannelChoice::Left;
      else if (v == "right") signal.channel = ChannelChoice::Right;
      else if (v == "both") signal.channel = ChannelChoice::Both;
      else Fail(1, "invalid --channel '" + v + "': expected left, right or both");
    } else if (name == "--rate") {
      if (v == "44100" || v == "48000" || v == "88200" || v == "96000") signal.rate = std::atoi(v.c_str());
      else Fail(1, "invalid --rate '" + v + "': expected 44100, 48000, 88200 or 96000");
    } else if (name == "--format") {
      if (v == "s16") signal.format = FileFormat::S16;
      else if (v == "s24") signal.format = FileFormat::S24;
      else if (v == "f32") signal.format = FileFormat::F32;
      else Fail(1, "invalid --format '" + v + "': expected s16, s24 or f32");
    } else {
      output = v;
    }
  }

  const std::uint16_t theSeed = seed ? *seed : ClockSeed();
  if (signal.any || wave.signal != Signal::Program)
    return RenderSignal(wave, signal, frequency, duration, theSeed, phase, output);

  double seconds = ReadDecimal(duration);
  if (SampleCountForDuration(seconds) > MaxToneSamples)
    Fail(1, "--duration '" + duration + "' is too long: a WAV file holds at most " +
                Seconds(MaxToneSamples, SampleRate) + " seconds of 16-bit mono at 44100 Hz");

  static WaveTables tables;
  NoiseRandom random;
  BuildWaveTables(tables, random, theSeed);
  Oscillator oscillator(tables, random);
  SelectWaveform(oscillator, wave.kind);
  oscillator.PhaseAccumulator = phase;
  oscillator.PhaseIncrement = 0;

  if (output && *output == "-") {
    platform::Result result = WriteWavStream(oscillator, frequency, STDOUT_FILENO, seconds);
    if (!result.Ok) Fail(2, result.Reason);
    return 0;
  }
  bool defaultName = !output;
  std::string path = defaultName ? DefaultNameStem(wave.kind, frequency) + ".wav" : *output;
  platform::Result result = WriteWavFile(oscillator, frequency, path, seconds);
  if (!result.Ok) Fail(2, result.Reason);
  if (defaultName) std::printf("%s\n", path.c_str());
  return 0;
}
