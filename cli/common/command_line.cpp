/*
 * Turns argv into a SignalRecipe and calls to the program's own handler, and builds the help text
 * for the same options. ReadCommandLine looks each argument up in the Shared table and in the
 * caller's list; own options go to the handler, shared ones to ReadShared, which parses and stores
 * them. Bad input ends in Fail, which exits the process, so the code after a failed check relies
 * on the value being good. Messages take their prefix from one file-wide name, which
 * SetProgramName replaces.
 */
#include "cli/common/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/core/text.h"
#include "synth/wave_tables.h"
#include "synth/waveform.h"

namespace {

// Only the pointer is held, and this default serves until SetProgramName is called.
const char* programName = "qeltone";

// A whole unsigned number, decimal or with 0x/0X hexadecimal, up to `max`.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  int base = 10;
  // A bare "0x" is too short for this test, so it stays decimal and fails at the 'x'. Signs and
  // blanks fail too, as they are no digits.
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
    // The value is at most `max` before this step, so with the 32-bit limits used here the product
    // cannot overflow 64 bits. With max 65535, "65536" reaches 6553 * 10 + 6 = 65536 and is
    // refused on the next line.
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > max) return std::nullopt;
  }
  return value;
}

// A whole decimal number with nothing after it, finite.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "-6dB" ends before the 'd' and is
  // refused. It also accepts "inf" and "nan", which is why the finite test is needed.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool ReadWave(std::string_view text, SignalRecipe& recipe) {
  // The digit test handles one character only, so a WaveformCount above 10 would need another
  // parser here. "06" is not taken as a number and is tried as a name.
  if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + WaveformCount) {
    recipe.Kind = static_cast<WaveformKind>(text[0] - '0');
    // Family is set again even for a plain waveform, so that a later --wave undoes an earlier pink
    // or brown.
    recipe.Family = SignalFamily::Program;
  } else if (auto kind = KindFromSettingsName(text)) {
    recipe.Kind = *kind;
    recipe.Family = SignalFamily::Program;
  } else if (platform::EqualIgnoringCase(text, "pink") || platform::EqualIgnoringCase(text, "brown")) {
    // Both noises share the kind Noise; Family alone tells them apart from the program's own noise
    // and from each other.
    recipe.Kind = WaveformKind::Noise;
    recipe.Family = platform::EqualIgnoringCase(text, "pink") ? SignalFamily::Pink : SignalFamily::Brown;
  } else {
    return false;
  }
  return true;
}

// Where every option's text starts in the help (after 22 columns).
constexpr std::size_t HelpTextColumn = 22;

// `text` after `option` as the help's lines are laid out: the text from
// column 23 and within 80 columns, broken at spaces.
std::string HelpEntry(const std::string& option, std::string_view text) {
  constexpr std::size_t Width = 80;
  constexpr std::size_t Indent = HelpTextColumn;
  std::string out;
  // An option that fills the column or runs past it still gets one blank before its text.
  std::string line = option + std::string(option.size() < Indent ? Indent - option.size() : 1, ' ');
  bool lineHasText = false;
  while (!text.empty()) {
    // The last word has no space after it, so both cuts are clamped to the text's length.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The extra 1 is the space before the word: a line of 74 takes a word of 5 (80 in all) but
    // wraps one of 6. A word too long for any line is left whole, since a line without text never
    // wraps.
    if (lineHasText && line.size() + 1 + word.size() > Width) {
      out += line + "\n";
      line = std::string(Indent, ' ');
      lineHasText = false;
    }
    if (lineHasText) line += ' ';
    line += word;
    lineHasText = true;
  }
  return out + line + "\n";
}

// "sine, square, ..., noise, 0-5": what --wave takes for the program's waveforms.
std::string WaveChoices() {
  std::string choices;
  for (const Waveform& w : Waveforms) choices += std::string(w.SettingsName) + ", ";
  return choices + "0-" + std::to_string(WaveformCount - 1);
}

// The options every program reads, and whether each is a signal option
// (one that leaves the program's own samples for the signal library's).
struct SharedOption {
  std::string_view Name;
  bool TakesValue;
  bool Signal;
};
// Keep this table in step with ReadShared: a row without a branch there is accepted and ignored,
// and a branch without a row is never reached.
constexpr SharedOption Shared[] = {
    {"--wave", true, false},      {"--freq", true, false},    {"--duration", true, false},
    {"--seed", true, false},      {"--phase", true, false},   {"--level", true, true},
    {"--rms", true, true},        {"--dither", false, true},  {"--sweep", true, true},
    {"--sweep-kind", true, true}, {"--fade", true, true},     {"--channels", true, true},
    {"--channel", true, true},    {"--rate", true, true},     {"--format", true, true},
};

// Stores one shared option, already known to be in the table. A repeated option replaces its
// earlier value, except that --level and --rms exclude each other.
void ReadShared(std::string_view name, const std::string& v, SignalRecipe& recipe, bool& seedGiven) {
  if (name == "--wave") {
    if (!ReadWave(v, recipe))
      Fail(1, "invalid --wave '" + v + "': expected " + WaveChoices() + ", pink or brown");
  } else if (name == "--freq") {
    // Frequency and duration are kept as typed; nothing here checks that they are numbers.
    recipe.FrequencyText = v;
  } else if (name == "--duration") {
    recipe.DurationText = v;
  } else if (name == "--seed") {
    // The limit matches the 16-bit field, so the cast below loses nothing. Hexadecimal is accepted
    // here as well.
    auto parsed = ParseUnsigned(v, 0xFFFF);
    if (!parsed) Fail(1, "invalid --seed '" + v + "': expected a whole number 0-65535");
    recipe.Seed = static_cast<std::uint16_t>(*parsed);
    seedGiven = true;
  } else if (name == "--phase") {
    auto parsed = ParseUnsigned(v, 0xFFFFFFFF);
    if (!parsed) Fail(1, "invalid --phase '" + v + "': expected a 32-bit unsigned number (decimal or 0x hex)");
    recipe.Phase = static_cast<std::uint32_t>(*parsed);
  } else if (name == "--level") {
    auto level = ParseNumber(v);
    if (!level) Fail(1, "invalid --level '" + v + "': expected a number of dBFS, 0 or below");
    if (*level > 0) Fail(1, "invalid --level '" + v + "': the level is a peak level, 0 dBFS or below");
    // Whichever of the two options comes second fails, in either order, while giving the same one
    // twice just replaces the level.
    if (recipe.Level == LevelKind::Rms) Fail(1, "--level and --rms each set the level: give one of them");
    recipe.Level = LevelKind::Peak;
    recipe.LevelDb = *level;
  } else if (name == "--rms") {
    // Above 0 dB RMS even a sine clips; a square reaches full scale at 0 dB.
    auto level = ParseNumber(v);
    if (!level) Fail(1, "invalid --rms '" + v + "': expected a number of dBFS RMS, 0 or below");
    if (*level > 0) Fail(1, "invalid --rms '" + v + "': 0 dBFS RMS is a full-scale sine; the level is 0 or below");
    if (recipe.Level == LevelKind::Peak) Fail(1, "--level and --rms each set the level: give one of them");
    recipe.Level = LevelKind::Rms;
    recipe.LevelDb = *level;
  } else if (name == "--dither") {
    recipe.Dither = true;
  } else if (name == "--sweep") {
    // The end frequency is not compared with half the rate here, as --rate may still follow on the
    // command line.
    recipe.SweepEndHz = ParseNumber(v);
    if (!recipe.SweepEndHz) Fail(1, "invalid --sweep '" + v + "': expected an end frequency in Hz");
  } else if (name == "--sweep-kind") {
    if (v == "log") recipe.Sweep = SweepKind::Log;
    else if (v == "linear") recipe.Sweep = SweepKind::Linear;
    else Fail(1, "invalid --sweep-kind '" + v + "': expected log or linear");
  } else if (name == "--fade") {
    recipe.FadeMs = ParseNumber(v);
    // The empty test must come first, because the second one dereferences the optional.
    if (!recipe.FadeMs || *recipe.FadeMs < 0) Fail(1, "invalid --fade '" + v + "': expected milliseconds, 0 or more");
  } else if (name == "--channels") {
    if (v != "1" && v != "2") Fail(1, "invalid --channels '" + v + "': expected 1 or 2");
    // The text is exactly "1" or "2" by now, so one digit is the whole number.
    recipe.Channels = v[0] - '0';
  } else if (name == "--channel") {
    if (v == "left") recipe.Channel = ChannelChoice::Left;
    else if (v == "right") recipe.Channel = ChannelChoice::Right;
    else if (v == "both") recipe.Channel = ChannelChoice::Both;
    else Fail(1, "invalid --channel '" + v + "': expected left, right or both");
  } else if (name == "--rate") {
    // The exact comparison comes first, so atoi sees only these four strings.
    if (v == "44100" || v == "48000" || v == "88200" || v == "96000") recipe.Rate = std::atoi(v.c_str());
    else Fail(1, "invalid --rate '" + v + "': expected 44100, 48000, 88200 or 96000");
  } else if (name == "--format") {
    if (v == "s16") recipe.Format = FileFormat::S16;
    else if (v == "s24") recipe.Format = FileFormat::S24;
    else if (v == "f32") recipe.Format = FileFormat::F32;
    else Fail(1, "invalid --format '" + v + "': expected s16, s24 or f32");
  }
}

}  // namespace

// The string is not copied, so it must live as long as messages can be printed; a literal does.
void SetProgramName(const char* name) { programName = name; }

// std::exit does not unwind the stack: destructors of the callers' local objects do not run, so
// nothing may depend on them for cleanup after a Fail.
void Fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
  if (code == 1) std::fprintf(stderr, "Try '%s --help' for more information.\n", programName);
  std::exit(code);
}

void Warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", programName, message.c_str()); }

void ReportClipping(std::int64_t clipped, std::int64_t frames) {
  if (clipped == 0) return;
  char share[32];
  // Three significant digits keep small shares visible: 1 of 44100 prints as 0.00227. `frames`
  // must not be zero when `clipped` is not.
  std::snprintf(share, sizeof share, "%.3g", 100.0 * static_cast<double>(clipped) / static_cast<double>(frames));
  Warn(std::to_string(clipped) + " of " + std::to_string(frames) + " samples (" + share +
       " %) were beyond full scale and were clipped; a lower level avoids it");
}

// Works in one pass from left to right, so `take` may already have run for earlier options when a
// later argument turns out to be bad.
void ReadCommandLine(int argc, char** argv, std::span<const OwnOption> own, SignalRecipe& recipe,
                     const std::function<void(std::string_view name, const std::string& value)>& take) {
  bool seedGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      // Splitting at the first '=' leaves later ones in the value: "--output=a=b" gives "a=b".
      // "--freq=" counts as having a value, an empty one. Short options are not split, so "-o=x"
      // is looked up whole and not found.
      if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    const SharedOption* shared = nullptr;
    for (const SharedOption& o : Shared)
      if (o.Name == name) shared = &o;
    const OwnOption* mine = nullptr;
    // An own option that repeats a shared name would get its value, but the shared row would
    // decide whether it takes one.
    for (const OwnOption& o : own)
      if (o.Name == name || (!o.Short.empty() && o.Short == name)) mine = &o;
    if (!shared && !mine) {
      // A lone "-" is reported as an unexpected argument, not as an option.
      if (arg.starts_with("-") && arg != "-") Fail(1, "unknown option '" + std::string(name) + "'");
      Fail(1, "unexpected argument '" + std::string(arg) + "'");
    }
    const bool takesValue = shared ? shared->TakesValue : mine->TakesValue();
    if (!takesValue && value) Fail(1, "option '" + std::string(name) + "' takes no value");
    if (takesValue && !value) {
      if (i + 1 >= argc) Fail(1, "option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like, which lets "--level -20" work; it also
      // means "--freq --dither" reads "--dither" as the frequency.
      value = argv[++i];
    }
    const std::string v(value.value_or(""));
    if (mine) {
      take(mine->Name, v);
      // Own options skip the line below, so they never mark the recipe as using signal options.
      continue;
    }
    // Once one signal option has been seen, the flag stays set for the rest of the line.
    recipe.SignalOptions = recipe.SignalOptions || shared->Signal;
    ReadShared(name, v, recipe, seedGiven);
  }
  // A separate flag is used because 0 is a valid seed and must not be mistaken for none given.
  if (!seedGiven) recipe.Seed = ClockSeed();
}

std::string WaveOptionHelp() {
  const std::string last = std::to_string(WaveformCount - 1);
  std::string names;
  for (std::size_t i = 0; i < Waveforms.size(); ++i) {
    // The last name is joined with "or", the others with commas: three names read "a, b or c".
    if (i > 0) names += i + 1 < Waveforms.size() ? ", " : " or ";
    names += Waveforms[i].SettingsName;
  }
  return HelpEntry("  --wave NAME|0-" + last, names + " (0-" + last + "), or pink or brown noise (default sine)");
}

std::string OwnOptionsHelp(std::span<const OwnOption> options) {
  constexpr std::size_t TextColumn = HelpTextColumn;
  const std::string indent(TextColumn, ' ');
  std::string help;
  for (const OwnOption& o : options) {
    std::string names = "  ";
    if (!o.Short.empty()) names.append(o.Short).append(", ");
    names.append(o.Name);
    if (o.TakesValue()) names.append(" ").append(o.Value);
    // "  -o, --output FILE" is 19 long and gets 3 blanks. Names of 22 or more leave no gap, so
    // their text starts on the next line.
    help += names.size() < TextColumn ? names + std::string(TextColumn - names.size(), ' ') : names + "\n" + indent;
    // The `<=` lets an empty help text pass once, which ends the line with its newline. After the
    // last piece `at` is one past the size and the loop stops.
    for (std::size_t at = 0; at <= o.Help.size();) {
      const std::size_t end = std::min(o.Help.find('\n', at), o.Help.size());
      if (at > 0) help += indent;
      help.append(o.Help.substr(at, end - at)).append("\n");
      at = end + 1;
    }
  }
  return help;
}

// These lines are laid out by hand to match HelpTextColumn, so a change of that constant must be
// repeated here. The header's extern declaration gives the constant external linkage, which a
// const at namespace scope lacks by default.
const char* const SignalOptionsHelp =
    "  --level DBFS        peak level in dB relative to full scale, 0 or below (0 dBFS is\n"
    "                      32767 in 16 bits); default: the dialog's level, 6.02 dB below\n"
    "  --rms DBFS          RMS level in dB relative to a full-scale sine (AES17: a\n"
    "                      full-scale sine reads 0 dB), 0 or below; -20 is the usual\n"
    "                      reference for pink noise\n"
    "  --dither            add triangular dither of one step before rounding (s16, s24)\n"
    "  --sweep END         move the frequency from --freq to END Hz over the duration\n"
    "                      (periodic waveforms; both within 0 to half the rate)\n"
    "  --sweep-kind KIND   log (default; equal time per octave) or linear\n"
    "  --fade MS           raised-cosine fade in and out of MS milliseconds each\n"
    "  --channels 1|2      mono (default) or stereo\n"
    "  --channel NAME      left, right or both (default): where a stereo file's tone is;\n"
    "                      the other channel is silent. Implies --channels 2\n"
    "  --rate HZ           44100 (default), 48000, 88200 or 96000\n"
    "  --format NAME       s16 (default), s24 or f32 (32-bit float)\n";

// The impulse formula gives, at 1000 Hz and a rate of 44100, 10*log10(22.05), about 13.4 dB.
const char* const LevelsHelp =
    "--level is a peak level: the peak of the waveform, whatever its own shape.\n"
    "The waveform's mean square then is, below its peak's: sine 3.01 dB, square\n"
    "0 dB, triangle and sawtooth 4.77 dB, impulse 10*log10(rate / (2 * frequency))\n"
    "dB. Noise is set by the peak of the whole render; its mean square is then about\n"
    "7.3 dB below for noise, and 10 to 14 dB below for pink and brown (more for\n"
    "longer renders). Pink noise falls 3.01 dB and brown noise 6.02 dB per octave.\n"
    "\n"
    "--rms sets the RMS level instead, as a meter reads it: relative to a full-scale\n"
    "sine (AES17), so that a sine at --rms -20 has the peak of --level -20 and a\n"
    "square's peak lies 3.01 dB below its --rms. For noise it comes from the\n"
    "generator's known variance and its filter's gain, in one pass: the same level\n"
    "for any duration. A noise's peaks then lie some 10 dB or more above its RMS;\n"
    "samples beyond full scale are held there and their number is reported.\n";
