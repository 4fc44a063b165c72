#include "platform/gui/startup.h"

#include <QApplication>

#include "platform/core/paths.h"
#include "platform/core/test_marker.h"
#include "platform/gui/launcher_server.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The launcher's files for the program's own item (its entry and icons) are
// named by the program's identity, for the installer and the uninstaller too.
void IdentifyToLauncher(const platform::ProgramIdentity& identity) {
  const std::string program = ProgramPath();
  platform::SetLauncherIdentity(
      {identity.DesktopId, identity.Name, program.substr(program.rfind('/') + 1), identity.IconId});
}

}  // namespace

namespace {

// What every process of the program shows the desktop: the name is the class
// of its windows on X11, the desktop id their app id on Wayland (and the
// link to the launcher's entry), and every window carries the icon.
void ApplyIdentity(const platform::ProgramIdentity& identity) {
  QApplication::setApplicationName(QString::fromUtf8(identity.Name));
  QApplication::setDesktopFileName(QString::fromUtf8(identity.DesktopId));
  QApplication::setWindowIcon(platform::IconFor(identity.IconId, identity.SmallIconId));
}

}  // namespace

int platform::RunProgram(int argc, char** argv, int (*owlMain)(int, char**), const ProgramIdentity& identity) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    // Qt would abort with a long message of its own.
    std::fprintf(stderr, "%s: no display is available; the %s needs a graphical desktop.\n", identity.CommandName,
                 identity.Name);
    return 1;
  }
  // Started by WinHelp as the help viewer: the manual's window, nothing else.
  if (const char* manual = std::getenv("QELTONE_HELP_VIEWER"); manual && *manual) {
    const std::string file = manual;
    unsetenv("QELTONE_HELP_VIEWER");
    QApplication app(argc, argv);
    ApplyIdentity(identity);
    NoteForTests("help " + file);
    return RunHelpViewer(file, std::string(identity.Name) + " Help");
  }
  QApplication app(argc, argv);
  ApplyIdentity(identity);
  QApplication::setQuitOnLastWindowClosed(false);
  // Program Manager is part of the desktop: it answers before the program
  // runs, and it names the program's own item by the program's identity.
  IdentifyToLauncher(identity);
  StartLauncherServer();
  ShowHelpInOwnProcess(true);
  return owlMain(argc, argv);
}

int platform::RunWithoutWindows(int argc, char** argv, int (*owlMain)(int, char**), const ProgramIdentity& identity) {
  IdentifyToLauncher(identity);
  return owlMain(argc, argv);
}
