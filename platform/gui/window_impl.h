#pragma once
// Private to platform/gui: the Qt side of window objects. Program code never
// includes this; tests may, to look at the widgets.
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "platform/gui/window.h"

class QCloseEvent;
class QEventLoop;

namespace platform {

// One control made from a template entry.
struct ControlRecord {
  const ControlTemplate* Template = nullptr;
  QPointer<QWidget> Widget;
  HWND Handle = 0;
  int Group = 0;                           // counts WS_GROUP controls from the start
  std::unique_ptr<MessageTarget> Generic;  // when no control object is attached
};

struct WindowImpl {
  ~WindowImpl();
  // Ends the handles of the controls that have no control object.
  void ReleaseGenericControls();
  QPointer<QWidget> Widget;
  bool OwnsWidget = true;

  // Dialogs only.
  const DialogTemplate* Template = nullptr;
  const AcceleratorTable* Accelerators = nullptr;
  std::vector<ControlRecord> Controls;
  QEventLoop* ModalLoop = nullptr;
  int BaseX = 0, BaseY = 0;  // dialog base units in pixels: average character width, height
};

// Handles and widgets, both ways. The parent is the dialog of a control.
void BindWidget(HWND handle, QWidget* widget, HWND parent, int id);
// Ends the handle: its messages, its timers and its binding to a widget.
void ReleaseHandle(HWND handle);
QWidget* WidgetOf(HWND handle);
HWND HandleOf(const QWidget* widget);  // the nearest widget up the tree that has a handle

// The widget's text in the old desktop's sense: an edit's text, a button's
// label, a static's text, a window's caption.
void SetWidgetText(QWidget* widget, const char* text);
QByteArray WidgetText(const QWidget* widget);

// Shrinks the control's font below the dialog's until its text fits whole.
void FitTextToControl(QWidget* control, const QString& text);

// The messages every control and window understands when no table takes them.
LRESULT DefaultWindowProc(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);

// An icon from the registered resources: the large icon's images and files
// and the small icon's 16 x 16 image; null when neither id is known.
QIcon IconFor(int largeId, int smallId);

// Where a top-level window whose frame would stand at `at` goes so that it
// lies inside the available area of its owner's screen.
QPoint KeepOnScreen(QPoint at, QSize size, const QWidget* owner);
// Moves the window there, whether or not its native window exists yet.
void MoveOnScreen(QWidget* window, QPoint at, const QWidget* owner);

// The main window's destruction ends the application's loop.
void NotifyWindowDestroyed(HWND handle);

// A top-level widget's close request from the window manager (Alt+F4, the
// close button, the system menu) becomes WM_CLOSE to its window; true when
// it did, and the event is then ignored.
bool RouteCloseToWindow(HWND handle, QCloseEvent* event);

// The text of a control without its mnemonic markers ("&&" stays one "&").
QString StripMnemonic(const QString& text);

}  // namespace platform
