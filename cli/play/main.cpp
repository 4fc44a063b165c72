// qeltone-play: plays live what qeltone-render writes for the same options,
// sample for sample, on an output of the sound server, until its duration
// has played or the user stops it. No GUI library: it starts as fast as a
// shell tool.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/common/command_line.h"
#include "cli/play/live_player.h"
#include "cli/play/output_choice.h"
#include "cli/play/stream_title.h"
#include "platform/sound/wave_out.h"
#include "qeltone/version.h"
#include "signals/signal.h"
#include "signals/signal_recipe.h"

namespace {

// The command's name, from its target in cli/play/CMakeLists.txt.
constexpr const char* Command = QELTONE_COMMAND;

// The player's own options; the signal options are cli/common's.
constexpr OwnOption OwnOptions[] = {
    {"--device", "", "N|NAME",
     "the output: its number in --list-devices (the tone dialog's\n"
     "numbering), or its name or description (default 0, the\n"
     "server's default output)"},
    {"--list-devices", "", "", "list the outputs with their numbers, mark the default, and exit"},
    HelpOption,
    VersionOption,
};

// --help: the player's own options, the shared signal options, the notes.
std::string Usage() {
  return std::string("Usage: ") + Command +
         " [OPTION]...\n"
         "Play a test tone live on a sound output: the samples qeltone-render writes for\n"
         "the same options. Without --duration it plays until stopped (Ctrl-C, SIGTERM or\n"
         "SIGHUP), and then fades out in a few milliseconds.\n"
         "\n" +
         WaveOptionHelp() +
         "  --freq TEXT         frequency text, read as the frequency box is read (default 1000)\n"
         "  --duration TEXT     seconds to play, read as the Save Tone dialog reads them\n"
         "                      (default: until stopped)\n"
         "  --seed N            seed of the noise and the dither, 0-65535 (default: from the clock)\n"
         "  --phase N           start phase, 32-bit unsigned, decimal or 0x hex (default 0)\n" +
         OwnOptionsHelp(OwnOptions) +
         "\n"
         "Signal options:\n" +
         SignalOptionsHelp +
         "\n"
         "Live noise has no end and so no peak: give its level with --rms (pink noise at\n"
         "--rms -20 is the usual reference). The samples are 16-bit: --format is for files.\n"
         "If the sound server goes away, the tone plays on once it is back (within " +
         std::to_string(platform::ServerReturnWindow.count()) +
         " s).\n"
         "\n"
         "Options also take the form --option=value.\n"
         "Exit status: 0 when the tone has played or was stopped, 1 for a usage problem,\n"
         "2 when it cannot play (no sound server, no such output, the output went away).\n";
}


[[noreturn]] void PrintAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::exit(std::fflush(stdout) == 0 ? 0 : 2);
}

int ListDevices() {
  const auto outputs = ListOutputs();
  if (!outputs.Ok) Fail(2, outputs.Reason);
  for (const Output& o : outputs.Value) std::printf("%s\n", OutputLine(o).c_str());
  return std::fflush(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramName(Command);
  // Before the sound layer starts its thread, which then leaves these
  // signals to the player's loop.
  const int stopFd = WatchStopSignals();
  if (stopFd < 0) Fail(2, "cannot watch for the stop signals");

  SignalRecipe recipe;
  std::optional<std::string> device;
  bool list = false;
  ReadCommandLine(argc, argv, OwnOptions, recipe, [&](std::string_view name, const std::string& value) {
    if (name == "--help") PrintAndExit(Usage());
    if (name == "--version") PrintAndExit(std::string(Command) + " " + QelToneVersion + "\n");
    if (name == "--list-devices") list = true;
    if (name == "--device") device = value;
  });
  if (list) return ListDevices();

  if (recipe.Format != FileFormat::S16) Fail(1, "--format is for files: the sound server is sent 16-bit samples");
  if (const std::string problem = LiveLevelProblem(recipe); !problem.empty()) Fail(1, problem);
  SignalBuild built = BuildSignal(recipe, 1);
  if (!built.Value) Fail(1, built.Problem);
  const Signal& signal = *built.Value;

  platform::SetSoundIdentity(QelToneName, QelToneId, QelToneId, "test");
  platform::SetSoundTitle(StreamTitle(recipe).c_str());
  const auto outputs = ListOutputs();
  if (!outputs.Ok) Fail(2, outputs.Reason);
  const auto output = ChooseOutput(outputs.Value, device.value_or("0"));
  if (!output.Ok) Fail(2, output.Reason);

  SignalStream stream(signal);
  const FrameFill fill = [&](std::uint8_t* out, int frames) {
    if (signal.Frames) frames = static_cast<int>(std::min<std::int64_t>(frames, *signal.Frames - stream.Position()));
    if (frames <= 0) return 0;
    stream.Next(out, frames);
    return frames;
  };
  const platform::Result played = PlayLive(output.Value, LiveFormat{signal.Layout.Rate, signal.Layout.Channels}, fill,
                                           stopFd, [](const std::string& text) { Warn(text); });
  // Of what was made; a stop leaves the last blocks made unheard.
  ReportClipping(stream.Clipped(), stream.Position());
  if (!played.Ok) Fail(2, played.Reason);
  return 0;
}
