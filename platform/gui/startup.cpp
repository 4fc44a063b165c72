#include "platform/gui/startup.h"

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

#include "platform/core/paths.h"
#include "platform/core/test_marker.h"
#include "platform/gui/launcher_server.h"
#include "platform/gui/window.h"
#include "platform/gui/window_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

namespace {

bool IsSocket(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a platform Qt may be asked for has a display to connect to: X11
// needs DISPLAY, Wayland a compositor's socket (WAYLAND_DISPLAY, or the
// default wayland-0 in the runtime directory). Platforms that draw without a
// desktop (offscreen, vnc, eglfs, ...) are left for Qt to judge.
bool PlatformHasDisplay(std::string_view name) {
  if (name == "xcb") return Set("DISPLAY");
  if (name.substr(0, 7) == "wayland") {
    if (Set("WAYLAND_DISPLAY")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime == '/' && IsSocket(std::string(runtime) + "/wayland-0");
  }
  return true;
}

// QT_QPA_PLATFORM is a list of platforms tried in turn ("wayland;xcb"), each
// with options after a colon ("xcb:nograb"); unset, a desktop session's
// DISPLAY or WAYLAND_DISPLAY chooses.
bool DisplayAvailable() {
  const char* requested = std::getenv("QT_QPA_PLATFORM");
  if (!requested || !*requested) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  std::string_view list = requested;
  while (!list.empty()) {
    const std::string_view entry = list.substr(0, list.find(';'));
    list.remove_prefix(std::min(list.size(), entry.size() + 1));
    if (!entry.empty() && PlatformHasDisplay(entry.substr(0, entry.find(':')))) return true;
  }
  return false;
}

const platform::ProgramIdentity* startingIdentity = nullptr;
QtMessageHandler qtHandlerBeforeStart = nullptr;

void ReportNoDisplay(const platform::ProgramIdentity& identity) {
  std::fprintf(stderr, "%s: no display is available; the %s needs a graphical desktop.\n", identity.CommandName,
               identity.Name);
}

// While the application object is made: a display that is named but cannot
// be opened (no server behind DISPLAY, a refused connection) makes Qt abort
// once no platform plugin starts. That is the same "no display" for the
// user, and it ends the program with 1 like any start-up error.
void MessageWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin")) && startingIdentity) {
    ReportNoDisplay(*startingIdentity);
    std::_Exit(1);
  }
  if (qtHandlerBeforeStart) qtHandlerBeforeStart(type, context, text);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// Qt looks into its runtime directory while it starts (for a Flatpak's
// marker) and warns on every start when XDG_RUNTIME_DIR is unset, as it is
// for root and in bare sessions. While the application object is made Qt is
// shown the program's own private runtime directory (mode 0700, ours);
// afterwards the variable is as it was, so that the sound library and
// programs we start look where they always did.
class RuntimeDirectoryForQt {
 public:
  RuntimeDirectoryForQt() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return;
    if (runtime) Saved = runtime;
    const std::string own = RuntimeDirectory();
    if (own.empty()) return;
    Changed = true;
    setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  }
  ~RuntimeDirectoryForQt() {
    if (!Changed) return;
    if (Saved) setenv("XDG_RUNTIME_DIR", Saved->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  RuntimeDirectoryForQt(const RuntimeDirectoryForQt&) = delete;
  RuntimeDirectoryForQt& operator=(const RuntimeDirectoryForQt&) = delete;

 private:
  bool Changed = false;
  std::optional<std::string> Saved;
};

// The Qt application object, or the end of the program with the "no
// display" sentence when no platform plugin can start.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, const platform::ProgramIdentity& identity) {
  const RuntimeDirectoryForQt runtime;
  startingIdentity = &identity;
  qtHandlerBeforeStart = qInstallMessageHandler(MessageWhileStarting);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(qtHandlerBeforeStart);
  startingIdentity = nullptr;
  return app;
}

}  // namespace

int platform::RunProgram(int argc, char** argv, int (*owlMain)(int, char**), const ProgramIdentity& identity) {
  if (!DisplayAvailable()) {
    // Qt would abort with a long message of its own.
    ReportNoDisplay(identity);
    return 1;
  }
  // Started by WinHelp as the help viewer: the manual's window, nothing else.
  if (const char* manual = std::getenv("QELTONE_HELP_VIEWER"); manual && *manual) {
    const std::string file = manual;
    unsetenv("QELTONE_HELP_VIEWER");
    const auto app = MakeApplication(argc, argv, identity);
    ApplyIdentity(identity);
    NoteForTests("help " + file);
    return RunHelpViewer(file, std::string(identity.Name) + " Help");
  }
  const auto app = MakeApplication(argc, argv, identity);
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
