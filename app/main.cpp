#include "app/info_request.h"
#include "app/owl_main.h"
#include "install/install_roles.h"
#include "platform/core/paths.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "qeltone/version.h"
#include "res/resources.h"

namespace {
constexpr platform::ProgramIdentity Identity{QelToneName, QelToneId, IDI_PROGRAM, IDI_PROGRAM_SMALL, QelToneCommand};
}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = AnswerInfoRequest(argc, argv)) return *answered;
  // The uninstaller shows no window: it runs from a terminal or a script
  // with no display, and reports on standard error.
  platform::RegisterResources(ProgramResources());
  if (RoleOfProgram(ProgramPath()) == ProgramRole::Uninstaller)
    return platform::RunWithoutWindows(argc, argv, OwlMain, Identity);
  return platform::RunProgram(argc, argv, OwlMain, Identity);
}
