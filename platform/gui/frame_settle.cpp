#include "platform/gui/frame_settle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// A compositor starved of time answers late; one that does not draw the
// window (minimised) never does, and the close goes on after this.
constexpr int LongestWaitMs = 1000;

// Ends `loop` once the pending frame callback of the window it watches has
// come back: Qt then delivers the update request asked for, or, when it had
// given up waiting for the compositor (100 ms) and taken the window for
// hidden, exposes it again.
class FrameCallbackWatch : public QObject {
 public:
  // `unexposed`: Qt had taken the window for hidden when the wait began.
  FrameCallbackWatch(QEventLoop& loop, bool unexposed) : Loop(loop), Unexposed(unexposed) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Any other expose (the window's first, a resize) says nothing of the
    // frame callback.
    const bool exposedAgain =
        Unexposed && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed();
    if (event->type() != QEvent::UpdateRequest && !exposedAgain) return QObject::eventFilter(watched, event);
    Loop.quit();
    // Kept from the widget: it would draw (and so ask for a new frame
    // callback) just before it hides.
    return true;
  }

 private:
  QEventLoop& Loop;
  bool Unexposed;
};

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void platform::LetFrameSettle(QWidget* window) {
  if (!window || !window->isWindow() || !window->isVisible() || !OnWayland()) return;
  const QPointer<QWindow> handle = window->windowHandle();
  if (!handle || !handle->handle()) return;
  // No paint from here on may ask for a new frame callback.
  window->setUpdatesEnabled(false);
  QEventLoop loop;
  FrameCallbackWatch watch(loop, !handle->isExposed());
  handle->installEventFilter(&watch);
  QTimer::singleShot(LongestWaitMs, &loop, &QEventLoop::quit);
  handle->requestUpdate();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // What the compositor has sent the window meanwhile (keys typed at once
  // after the one that closes it) is taken in while the window still
  // exists; Qt's plugin drops input for a window it has hidden. It is
  // handled later, by the window's owner (DialogKeys).
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (handle) handle->removeEventFilter(&watch);
}
