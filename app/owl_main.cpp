#include "app/owl_main.h"

#include <unistd.h>

#include <string>

#include "app/application.h"
#include "app/switches.h"
#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "platform/core/test_marker.h"
#include "platform/gui/window.h"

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
  platform::NoteForTests(std::string("args ") + (argc >= 2 ? argv[1] : ""));
  platform::NoteForTests("pid " + std::to_string(getpid()));

  application app;
  return app.Run();
}
