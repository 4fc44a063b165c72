#pragma once
// The application object and its message loop.
#include <memory>

#include "platform/gui/frame_window.h"

class TApplication {
 public:
  explicit TApplication(const char* name = nullptr);
  virtual ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Called once by Run; makes the main window with SetMainWindow.
  virtual void InitMainWindow();
  void SetMainWindow(std::unique_ptr<TFrameWindow> window);
  TFrameWindow* GetMainWindow() const { return MainWindow.get(); }

  // InitMainWindow, then creates and shows the main window and runs the
  // message loop until the main window is destroyed. Returns the exit
  // status: 0 after a normal close, 1 when there is no main window.
  int Run();

 private:
  std::unique_ptr<TFrameWindow> MainWindow;
};
