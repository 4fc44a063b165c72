#include <cstdio>
#include <cstring>

#include "app/owl_main.h"
#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "qeltone/version.h"
#include "res/resources.h"

namespace {

constexpr const char* Usage =
    "Usage: qeltone [/start | /install]\n"
    "Play a test tone (sine, square, triangle, sawtooth, impulse train or white\n"
    "noise) at a typed frequency on a chosen output device, or save it as a WAV file.\n"
    "\n"
    "  /start      start playing at once, with the settings of the last run\n"
    "  /install    add the program to the desktop menu (the self-installer does this)\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window exists, so that they work without a display;
  // only in the tone generator's role, whose arguments these are.
  if (argc >= 2 && RoleOfProgram(ProgramPath()) == ProgramRole::ToneGenerator) {
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("qeltone %s\n", QelToneVersion);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
      std::fputs(Usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  platform::RegisterResources(ProgramResources());
  return platform::RunProgram(argc, argv, OwlMain);
}
