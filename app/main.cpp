#include "app/info_request.h"
#include "app/owl_main.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  if (const auto answered = AnswerInfoRequest(argc, argv)) return *answered;
  platform::RegisterResources(ProgramResources());
  return platform::RunProgram(argc, argv, OwlMain);
}
