#pragma once
// Dialogs built from the program's templates: modeless (Create) or modal
// (Execute), with the dialog manager's keyboard handling and an optional
// accelerator table that is consulted first for every key aimed at the
// dialog or any of its controls.
#include "platform/gui/window.h"

class TDialog : public TWindow {
 public:
  TDialog(TWindow* parent, int resourceId);
  ~TDialog() override;

  // Modeless: a child window inside a parent that has a window, a window of
  // its own otherwise. Shown (and painted at once, when it is a window of
  // its own) when the template has WS_VISIBLE.
  bool Create() override;
  // Modal over the parent's window, with a loop of its own until
  // CloseWindow or Destroy ends it; returns the end code (-1 on failure).
  int Execute();
  // Ends a modal dialog with retValue, or destroys a modeless one, when
  // CanClose allows.
  void CloseWindow(int retValue = IDCANCEL);
  void Destroy(int retValue);
  void Destroy() override;
  int GetResourceId() const { return ResourceId; }

  // The accelerator table, loaded when the window is created.
  void SetAcceleratorTable(int resourceId) { Attr.AccelTable = resourceId; }

  // The old library's handling of IDOK and IDCANCEL: end the dialog with
  // that code. A derived table that binds the ids comes first.
  void CmOk();
  void CmCancel();

  void SetupWindow() override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  const ResponseTable& GetResponseTable() const override { return Responses; }
  static const ResponseTable Responses;

 private:
  int ResourceId;
  bool Modal = false;
  int EndCode = -1;
};
