#include "platform/gui/application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <string>

#include "platform/core/test_marker.h"
#include "platform/gui/window_impl.h"

namespace {

HWND mainWindow = 0;
QEventLoop* mainLoop = nullptr;

// Notes "shown" once the first window has been painted, not merely asked to
// show: a start-up measured on "shown" then includes the first frame. The
// note waits for the end of that paint pass (a queued call runs after it).
class FirstPaintNote : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      qApp->removeEventFilter(this);
      QTimer::singleShot(0, [] { platform::NoteForTests("shown"); });
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void platform::NotifyWindowDestroyed(HWND handle) {
  if (handle == mainWindow && handle != 0) {
    mainWindow = 0;
    if (mainLoop) mainLoop->quit();
  }
}

TApplication::TApplication(const char*) {}

TApplication::~TApplication() = default;

void TApplication::InitMainWindow() {}

void TApplication::SetMainWindow(std::unique_ptr<TFrameWindow> window) { MainWindow = std::move(window); }

int TApplication::Run() {
  QApplication::setQuitOnLastWindowClosed(false);  // the main window's destruction ends the loop
  InitMainWindow();
  if (!MainWindow || !MainWindow->Create()) return 1;
  const HWND handle = MainWindow->GetHandle();
  mainWindow = handle;
  FirstPaintNote firstPaint;
  qApp->installEventFilter(&firstPaint);
  MainWindow->Show(SW_SHOWNORMAL);
  if (IsWindow(handle)) {
    QEventLoop loop;
    mainLoop = &loop;
    loop.exec();
    mainLoop = nullptr;
  }
  mainWindow = 0;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
