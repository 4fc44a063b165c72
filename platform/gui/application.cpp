#include "platform/gui/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <string>

#include "platform/core/test_marker.h"
#include "platform/gui/window_impl.h"

namespace {

HWND mainWindow = 0;
QEventLoop* mainLoop = nullptr;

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
  MainWindow->Show(SW_SHOWNORMAL);
  QTimer::singleShot(0, [] { platform::NoteForTests("shown"); });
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
