#include "tests/support/window_activation.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace testwindows {

bool WaitUntilActive(QWidget* window, int timeoutMs) {
  if (!window) return false;
  // The window may go while the loop runs (a test's guard closes a dialog).
  const QPointer<QWidget> top = window->window();
  top->activateWindow();
  // Not isActiveWindow() alone: on Wayland it turns true with the compositor's
  // "activated" state, before the keyboard focus arrives and Qt makes the
  // window the application's active one, which gives its widgets the focus.
  return QTest::qWaitFor([&top] { return top && QApplication::activeWindow() == top; }, timeoutMs) && top;
}

bool WaitUntilModalDialogActive(int timeoutMs) {
  QWidget* dialog = nullptr;
  const bool open = QTest::qWaitFor([&dialog] { return (dialog = QApplication::activeModalWidget()) != nullptr; },
                                    timeoutMs);
  return open && WaitUntilActive(dialog, timeoutMs);
}

}  // namespace testwindows
