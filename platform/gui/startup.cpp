#include "platform/gui/startup.h"

#include <QApplication>

#include "platform/core/test_marker.h"
#include "platform/gui/launcher_server.h"
#include "platform/gui/window.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}
}  // namespace

int platform::RunProgram(int argc, char** argv, int (*owlMain)(int, char**)) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    // Qt would abort with a long message of its own.
    std::fputs("qeltoner: no display is available; the Qel Tone Generator needs a graphical desktop.\n", stderr);
    return 1;
  }
  // Every window of the program, the help viewer's too, carries the id of the
  // desktop entry that the launcher writes (and the package installs), so that
  // desktops tie the windows to the entry, its name and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.qelsonic.ToneGenerator"));
  // Started by WinHelp as the help viewer: the manual's window, nothing else.
  if (const char* manual = std::getenv("QELTONE_HELP_VIEWER"); manual && *manual) {
    const std::string file = manual;
    unsetenv("QELTONE_HELP_VIEWER");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qel Tone Generator Help"));
    NoteForTests("help " + file);
    return RunHelpViewer(file);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Qel Tone Generator"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Program Manager is part of the desktop: it answers before the program runs.
  StartLauncherServer();
  ShowHelpInOwnProcess(true);
  return owlMain(argc, argv);
}
