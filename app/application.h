#pragma once
// The tone generator's application object: its main window is a frame
// around the tone dialog.
#include <memory>

#include "app/main_window.h"
#include "platform/gui/application.h"

class application : public TApplication {
 public:
  ~application() override;
  void InitMainWindow() override;
};

// The frame as InitMainWindow builds it around `dialog`: caption "Qel Tone
// Generator", shrunk to its client, no maximize box, icons 150 and 151.
std::unique_ptr<TFrameWindow> MakeToneFrame(std::unique_ptr<main_window> dialog);
