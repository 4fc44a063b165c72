#include "app/application.h"

#include "qeltone/version.h"
#include "res/resource_ids.h"

application::~application() = default;

void application::InitMainWindow() { SetMainWindow(MakeToneFrame(std::make_unique<main_window>())); }

std::unique_ptr<TFrameWindow> MakeToneFrame(std::unique_ptr<main_window> dialog) {
  auto frame = std::make_unique<TFrameWindow>(nullptr, QelToneName, std::move(dialog), true);
  // A maximised frame would only surround the fixed-size dialog with empty space.
  frame->Attr.Style &= ~WS_MAXIMIZEBOX;
  frame->SetIcon(IDI_PROGRAM);
  frame->SetIconSm(IDI_PROGRAM_SMALL);
  return frame;
}
