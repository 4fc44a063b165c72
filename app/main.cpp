#include "app/owl_main.h"
#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  // The uninstaller shows no window: it runs from a terminal or a script
  // with no display, and reports on standard error.
  if (RoleOfProgram(ProgramPath()) == ProgramRole::Uninstaller) return OwlMain(argc, argv);
  platform::RegisterResources(ProgramResources());
  return platform::RunProgram(argc, argv, OwlMain);
}
