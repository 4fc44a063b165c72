#include "platform/gui/application.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/core/test_marker.h"
#include "platform/gui/window_impl.h"

namespace {

HWND mainWindow = 0;
QEventLoop* mainLoop = nullptr;

// Milliseconds since this process started, from the kernel's record of its start.
long long MillisecondsSinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) startTicks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double started = static_cast<double>(startTicks) / ticks;
  const double sinceBoot = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  return static_cast<long long>((sinceBoot - started) * 1000.0);
}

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
  QTimer::singleShot(0, [] { platform::NoteForTests("shown " + std::to_string(MillisecondsSinceStart())); });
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
