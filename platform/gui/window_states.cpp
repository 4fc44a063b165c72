/*
 * Clears the maximised flag whenever a state change sets it, and on Wayland repeats the request
 * from a timer.
 */
#include "platform/gui/window_states.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {
constexpr int RetryMs = 50;
constexpr int RetryCount = 20;
}  // namespace

platform::KeepUnmaximised::KeepUnmaximised(QWidget* window) : QObject(window), Window(window) {
  window->installEventFilter(this);
  Retry.setInterval(RetryMs);
  connect(&Retry, &QTimer::timeout, this, [this] {
    // Goes to the QWindow, since the widget's own state is already cleared and setting it again
    // would do nothing.
    if (QWindow* handle = Window->windowHandle()) handle->setWindowStates(handle->windowStates() & ~Qt::WindowMaximized);
    if (++Tries >= RetryCount) Retry.stop();
  });
}

bool platform::KeepUnmaximised::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Window && event->type() == QEvent::WindowStateChange && (Window->windowState() & Qt::WindowMaximized)) {
    // The state change this causes fails the test above, ending the recursion.
    Window->setWindowState(Window->windowState() & ~Qt::WindowMaximized);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
      // Maximising again mid-retry earns a full 20 tries.
      Tries = 0;
      Retry.start();
    }
  }
  return QObject::eventFilter(watched, event);
}
