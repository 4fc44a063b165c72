#pragma once
// The command line of the command-line programs, read one way: the signal
// options they share go into a SignalRecipe, each program's own options to
// the program, and every problem ends the program as GNU tools do
// ("qeltone-render: invalid --rate '22050': ...", exit 1, and a pointer to
// --help).
//
// Shared: --wave --freq --duration --seed --phase --level --rms --dither
// --sweep --sweep-kind --fade --channels --channel --rate --format.
// Options take "--name value" or "--name=value".
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "signals/signal_recipe.h"

// The program's name in every message; set once at the start of main.
void SetProgramName(const char* name);

// "NAME: message" on standard error, and exit with `code`; for 1 (a usage
// problem) the pointer to --help follows.
[[noreturn]] void Fail(int code, const std::string& message);
// "NAME: message" on standard error.
void Warn(const std::string& message);
// Said once, after the signal is made (written or played): how many of its
// `frames` were held at full scale; nothing when none were.
void ReportClipping(std::int64_t clipped, std::int64_t frames);

// One of a program's own options, as its command line is read and as its
// --help shows it.
struct OwnOption {
  std::string_view Name;   // "--output"
  std::string_view Short;  // "-o", or empty
  std::string_view Value;  // what it takes, as --help names it ("FILE"); empty for none
  std::string_view Help;   // its text in --help, lines apart by '\n'
  constexpr bool TakesValue() const { return !Value.empty(); }
};
inline constexpr OwnOption HelpOption{"--help", "", "", "show this help and exit"};
inline constexpr OwnOption VersionOption{"--version", "", "", "show the version and exit"};

// The --help lines of `options`, in their order: the names and the value in
// a column after two blanks, the text beside them and its further lines
// under it.
std::string OwnOptionsHelp(std::span<const OwnOption> options);

// Reads argv into `recipe`; the program's own options, listed in `own`, go to
// `take(name, value)` in their turn, by their long name (value empty for
// one that takes none).
// Without --seed the seed comes from the clock, as the program's does.
void ReadCommandLine(int argc, char** argv, std::span<const OwnOption> own, SignalRecipe& recipe,
                     const std::function<void(std::string_view name, const std::string& value)>& take);

// The help text's lines of --wave: the program's waveforms by name and
// number, and the two noises of the signal library.
std::string WaveOptionHelp();
// The help text of the shared signal options, the lines under "Signal options:".
extern const char* const SignalOptionsHelp;
// The help text's closing notes on levels.
extern const char* const LevelsHelp;
