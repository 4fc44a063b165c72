#include "app/info_request.h"
#include "app/owl_main.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/startup.h"
#include "res/resources.h"

namespace {
constexpr platform::ProgramIdentity Identity{"Qel Tone Generator", "org.qelsonic.ToneGenerator", IDI_PROGRAM,
                                             IDI_PROGRAM_SMALL};
}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = AnswerInfoRequest(argc, argv)) return *answered;
  platform::RegisterResources(ProgramResources());
  return platform::RunProgram(argc, argv, OwlMain, Identity);
}
