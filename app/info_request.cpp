/*
 * Compares argument 1, case included, with two fixed words and on a match prints the answer and
 * returns an exit code, which main returns at once without registering resources or reaching
 * OwlMain.
 */
#include "app/info_request.h"

#include <cstdio>
#include <cstring>

#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "qeltone/version.h"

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

std::optional<int> AnswerInfoRequest(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const bool version = std::strcmp(argv[1], "--version") == 0;
  const bool help = std::strcmp(argv[1], "--help") == 0;
  if (!version && !help) return std::nullopt;
  // Looked up only after a match, so an ordinary start has already left above.
  if (RoleOfProgram(ProgramPath()) != ProgramRole::ToneGenerator) return std::nullopt;
  if (version) std::printf("qeltone %s\n", QelToneVersion);
  else std::fputs(Usage, stdout);
  // printf may only fill a buffer, so a full disk can first show in this flush, giving exit code
  // 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
