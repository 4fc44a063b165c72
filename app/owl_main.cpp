#include "app/owl_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/switches.h"
#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "platform/gui/window.h"

namespace {

// Tests learn that the tone generator started, with what argument and as
// which process, from the file this variable names.
void NoteStartForTests(int argc, char** argv) {
  const char* marker = std::getenv("QELTONE_TEST_MARKER");
  if (marker == nullptr || marker[0] == '\0') return;
  if (FILE* file = std::fopen(marker, "a")) {
    std::fprintf(file, "args %s\npid %d\n", argc >= 2 ? argv[1] : "", static_cast<int>(getpid()));
    std::fclose(file);
  }
}

}  // namespace

Switches ParseSwitches(int argc, char** argv) {
  Switches switches;
  if (argc < 2 || argv[1] == nullptr) return switches;
  switches.Install = lstrcmpi(argv[1], "/install") == 0;
  switches.Start = lstrcmpi(argv[1], "/start") == 0;
  return switches;
}

int OwlMain(int argc, char** argv) {
  // The critical-error mode has no counterpart here: failing file calls
  // already return their errors to the caller and never prompt.

  const InstallRoleResult role = HandleInstallRoles(ProgramPath());
  if (role.RoleRan) return role.ExitCode;

  const Switches switches = ParseSwitches(argc, argv);
  InstallSwitch = switches.Install;
  StartSwitch = switches.Start;
  NoteStartForTests(argc, argv);

  application app;
  return app.Run();
}
