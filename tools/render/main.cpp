// qeltone-render: writes the WAV file that "Save As..." would write, from the
// command line, with no GUI library loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "audio/tone_name.h"
#include "audio/wav_writer.h"
#include "qeltone/version.h"
#include "synth/decimal.h"
#include "synth/frequency.h"
#include "synth/oscillator.h"
#include "synth/wave_tables.h"
#include "synth/waveform.h"

namespace {

constexpr const char* Version = QelToneVersion;

// The defaults and exit codes told here are written out again in main, so a change to either must
// be made in both.
constexpr const char* Usage =
    "Usage: qeltone-render [OPTION]...\n"
    "Write a test tone as a 16-bit mono 44100 Hz WAV file, exactly as the Qel Tone\n"
    "Generator's \"Save As...\" writes it.\n"
    "\n"
    "  --wave NAME|0-5     sine, square, triangle, sawtooth, impulse or noise (default sine)\n"
    "  --freq TEXT         frequency text, read as the frequency box is read (default 1000)\n"
    "  --duration TEXT     seconds, read as the Save Tone dialog reads them (default 1.0)\n"
    "  --seed N            noise seed, 0-65535 (default: from the clock)\n"
    "  --phase N           start phase, 32-bit unsigned, decimal or 0x hex (default 0)\n"
    "  -o, --output FILE   output file, - for standard output\n"
    "                      (default: the dialog's proposed name, e.g. sin1000.wav)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Options also take the form --option=value.\n"
    "Exit status: 0 on success, 1 for a usage problem, 2 when the file cannot be written.\n";

// Since this never returns, callers may dereference an optional straight after the check that
// calls it.
[[noreturn]] void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "qeltone-render: %s\n", message.c_str());
  if (code == 1) std::fputs("Try 'qeltone-render --help' for more information.\n", stderr);
  std::exit(code);
}

// A whole unsigned number, decimal or with 0x/0X hexadecimal, up to `max`.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it is read as decimal and refused at the x.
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
    // Checking after each digit keeps the value at or below `max` before the next multiplication,
    // so with the 32-bit limits used here 64 bits cannot overflow. With a limit of 65535, "65536"
    // goes from 6553 to 65536 and is refused.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<WaveformKind> ParseWave(std::string_view text) {
  // The digit becomes the enumerator's value as it stands, so the numbers accepted by --wave
  // follow the numbering of WaveformKind. Longer text such as "10" is looked up as a name.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<WaveformKind>(text[0] - '0');
  return KindFromSettingsName(text);
}

}  // namespace

int main(int argc, char** argv) {
  WaveformKind kind = WaveformKind::Sine;
  std::string frequency = "1000";
  std::string duration = "1.0";
  // Left empty unless --seed is given, so that an explicit 0 differs from no seed.
  std::optional<std::uint16_t> seed;
  std::uint32_t phase = 0;
  std::optional<std::string> output;

  // Arguments take effect from left to right: a repeated option overrides the earlier one, and
  // --help after a bad option is not reached.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      // Output may sit in stdio's buffer, so a full disk or closed pipe can first show when it is
      // flushed.
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    if (arg == "--version") {
      std::printf("qeltone-render %s\n", Version);
      return std::fflush(stdout) == 0 ? 0 : 2;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      // The split is at the first '=', so "--output=a=b.wav" gives the value "a=b.wav". The short
      // form is not split: "-o=x" stays whole and is refused as unknown.
      if (size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    bool known = name == "--wave" || name == "--freq" || name == "--duration" || name == "--seed" ||
                 name == "--phase" || name == "-o" || name == "--output";
    if (!known) {
      if (arg.starts_with("-") && arg != "-") Fail(1, "unknown option '" + std::string(name) + "'");
      Fail(1, "unexpected argument '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 >= argc) Fail(1, "option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like, which lets "-o -" work; it also means
      // "--freq --seed" makes "--seed" the frequency text. Advancing i keeps it from being read
      // again as an option.
      value = argv[++i];
    }
    std::string v(*value);
    if (name == "--wave") {
      auto parsed = ParseWave(v);
      if (!parsed) Fail(1, "invalid --wave '" + v + "': expected sine, square, triangle, sawtooth, impulse, noise or 0-5");
      kind = *parsed;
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
    } else {
      output = v;
    }
  }

  static WaveTables tables;
  NoiseRandom random;
  // The oscillator is built on the same tables and generator, so this call comes first. The clock
  // is consulted only when no seed was given.
  BuildWaveTables(tables, random, seed ? *seed : ClockSeed());
  Oscillator oscillator(tables, random);
  SelectWaveform(oscillator, kind);
  // Set after SelectWaveform so that the phase asked for is the value the writer starts with.
  oscillator.PhaseAccumulator = phase;
  oscillator.PhaseIncrement = 0;

  double seconds = ReadDecimal(duration);
  // This road returns without printing a name, because text on standard output would mix with the
  // WAV bytes.
  if (output && *output == "-") {
    platform::Result result = WriteWavStream(oscillator, frequency, STDOUT_FILENO, seconds);
    if (!result.Ok) Fail(2, result.Reason);
    return 0;
  }
  bool defaultName = !output;
  // The proposed name has no folder, so it lands in the current directory; a name given by the
  // user is taken as it is, with no ".wav" added.
  std::string path = defaultName ? DefaultNameStem(kind, frequency) + ".wav" : *output;
  platform::Result result = WriteWavFile(oscillator, frequency, path, seconds);
  if (!result.Ok) Fail(2, result.Reason);
  // Printed after the write has succeeded, and only for a name the user did not choose, so a
  // script can read from standard output which file was made.
  if (defaultName) std::printf("%s\n", path.c_str());
  return 0;
}
