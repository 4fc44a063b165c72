#pragma once
// The main window: a frame with a caption around one client window.
#include <memory>

#include "platform/gui/window.h"

class TFrameWindow : public TWindow {
 public:
  // Style WS_OVERLAPPEDWINDOW | WS_VISIBLE (and WS_CLIPCHILDREN with a
  // client), position and size left to the system; change Attr.Style before
  // Create, e.g. to remove WS_MAXIMIZEBOX. The frame owns its client.
  TFrameWindow(TWindow* parent, const char* title, std::unique_ptr<TWindow> client,
               bool shrinkToClient = false);
  ~TFrameWindow() override;

  bool Create() override;  // creates the client too
  void SetupWindow() override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Icon resources; the window icon carries the large icon's images and
  // the small icon's 16 x 16 image.
  void SetIcon(int resourceId);
  void SetIconSm(int resourceId);
  TWindow* GetClientWindow() const { return Client; }

 private:
  std::string Title;
  TWindow* Client;
  bool ShrinkToClient;
  int IconId = 0;
  int IconSmId = 0;
};
