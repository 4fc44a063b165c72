#include "app/owl_main.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  platform::RegisterResources(ProgramResources());
  return platform::RunProgram(argc, argv, OwlMain);
}
