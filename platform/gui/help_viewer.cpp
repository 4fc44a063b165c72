#include "platform/gui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBrowser>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/test_marker.h"
#include "platform/gui/frame_settle.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {

// Closed by its caption's button, it hides only once its last frame has
// settled (see LetFrameSettle).
class HelpWindow : public QTextBrowser {
 protected:
  void closeEvent(QCloseEvent* event) override {
    QTextBrowser::closeEvent(event);
    if (event->isAccepted()) LetFrameSettle(this);
  }
};

QPointer<QTextBrowser> helpWindow;
QString helpFile;
QString helpTitle;  // set by the viewer; the application's name and "Help" otherwise

// The help window of this process; true when it shows the manual.
bool ShowHelpWindow(const QString& path) {
  QFile manual(path);
  if (!manual.open(QIODevice::ReadOnly)) return false;
  const QString html = QString::fromUtf8(manual.readAll());
  // A help window closed a moment ago is only waiting to be deleted: shown
  // again it would vanish as the deletion comes. A new one takes its place.
  if (helpWindow && !helpWindow->isVisible()) helpWindow.clear();
  if (!helpWindow) {
    // A window of its own, with no owner: it stays when the dialog that
    // asked for it closes.
    helpWindow = new HelpWindow;
    helpWindow->setAttribute(Qt::WA_DeleteOnClose);
    helpWindow->setOpenExternalLinks(true);
    const QFontMetrics fm(helpWindow->font());
    helpWindow->resize(fm.averageCharWidth() * 90, fm.height() * 40);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, helpWindow.data(), &QObject::deleteLater);
  }
  const QFileInfo info(manual);
  helpFile = info.absoluteFilePath();
  helpWindow->setSearchPaths({info.absolutePath()});
  helpWindow->setHtml(html);
  helpWindow->setWindowTitle(helpTitle.isEmpty() ? QApplication::applicationName() + QStringLiteral(" Help") : helpTitle);
  helpWindow->verticalScrollBar()->setValue(0);  // the index is the top of the manual
  helpWindow->setWindowState(helpWindow->windowState() & ~Qt::WindowMinimized);
  helpWindow->show();
  helpWindow->raise();
  helpWindow->activateWindow();
  return true;
}

bool helpInOwnProcess = false;
pid_t helpViewer = -1;

// One help window per user: the viewer that runs listens on a socket in the
// user's runtime directory, and a later Help hands it the manual's path; it
// answers "shown" once it shows the manual at its index again.
QString HelpSocketPath() {
  const std::string dir = RuntimeDirectory();
  return dir.empty() ? QString() : QString::fromLocal8Bit((dir + "/help-viewer").c_str());
}

constexpr int HandOverMs = 2000;  // a viewer that does not answer in time is taken for gone
constexpr qsizetype MaxRequest = 64 * 1024;  // a path, and some room; longer is no request of ours

// False when the path does not fit an AF_UNIX address.
bool HelpSocketAddress(const QString& socketPath, sockaddr_un& address) {
  const QByteArray name = socketPath.toLocal8Bit();
  address = {};
  address.sun_family = AF_UNIX;
  if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  return true;
}

bool HandToRunningViewer(const QString& socketPath, const QString& file) {
  sockaddr_un address;
  if (!HelpSocketAddress(socketPath, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Bounds connect (a full backlog) and the write (a viewer that reads nothing).
  const timeval limit{HandOverMs / 1000, (HandOverMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  QElapsedTimer clock;
  clock.start();
  bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const QByteArray request = file.toUtf8() + '\n';
  for (qsizetype done = 0; sent && done < request.size();) {
    const ssize_t n = send(fd, request.constData() + done, static_cast<std::size_t>(request.size() - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    sent = n > 0;
    done += n;
  }
  QByteArray answer;
  while (sent && !answer.contains('\n') && clock.elapsed() < HandOverMs) {
    pollfd ready{fd, POLLIN, 0};
    const int r = poll(&ready, 1, static_cast<int>(HandOverMs - clock.elapsed()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char chunk[256];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk, n);
  }
  close(fd);
  return answer.startsWith("shown\n");
}

// The viewer's side: each connection sends one path and gets its answer.
void ServeHelpRequest(int fd) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, line = QByteArray()]() mutable {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) line.append(chunk, n);
    const qsizetype end = line.indexOf('\n');
    if (n > 0 && end < 0 && line.size() < MaxRequest) return;
    if (end >= 0) {
      const QString path = QString::fromUtf8(line.left(end));
      const bool shown = ShowHelpWindow(path);
      NoteForTests("help again " + path.toStdString());
      const char* answer = shown ? "shown\n" : "failed\n";
      send(fd, answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    notifier->setEnabled(false);
    close(fd);
    notifier->deleteLater();
  });
}

// The viewer's socket, for this user alone, taken away again when it ends.
class HelpServer {
 public:
  explicit HelpServer(const QString& socketPath) {
    sockaddr_un address;
    if (!HelpSocketAddress(socketPath, address)) return;
    Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) return;
    unlink(address.sun_path);  // left by a viewer that did not end cleanly
    if (bind(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(Fd);
      Fd = -1;
      return;
    }
    Path = address.sun_path;
    if (chmod(address.sun_path, 0600) != 0 || listen(Fd, SOMAXCONN) != 0) return;
    Notifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(), [this] { Accept(); });
  }
  ~HelpServer() {
    Notifier.reset();
    if (Fd >= 0) close(Fd);
    if (!Path.empty()) unlink(Path.c_str());
  }
  HelpServer(const HelpServer&) = delete;
  HelpServer& operator=(const HelpServer&) = delete;

 private:
  void Accept() {
    for (;;) {
      const int connection = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // The directory is the user's alone; still, another user's process is no one to answer.
      ucred peer{};
      socklen_t size = sizeof peer;
      if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(connection);
        continue;
      }
      ServeHelpRequest(connection);
    }
  }

  int Fd = -1;
  std::string Path;
  std::unique_ptr<QSocketNotifier> Notifier;
};

// "Is a viewer there, else become the viewer" as one step among viewers
// started at the same moment; bounded, and without the lock the viewer
// just goes on.
class ViewerLock {
 public:
  explicit ViewerLock(const QString& socketPath) {
    if (socketPath.isEmpty()) return;
    Fd = open((socketPath + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    for (int i = 0; Fd >= 0 && i < 100 && flock(Fd, LOCK_EX | LOCK_NB) != 0; ++i) usleep(30000);
  }
  ~ViewerLock() { Release(); }
  ViewerLock(const ViewerLock&) = delete;
  ViewerLock& operator=(const ViewerLock&) = delete;
  void Release() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }

 private:
  int Fd = -1;
};

}  // namespace

void ShowHelpInOwnProcess(bool own) { helpInOwnProcess = own; }

std::string OpenHelpFileForTesting() {
  return helpWindow && helpWindow->isVisible() ? helpFile.toStdString() : std::string();
}

int RunHelpViewer(const std::string& file, const std::string& title) {
  const QString path = QString::fromLocal8Bit(file.c_str());
  const QString socketPath = HelpSocketPath();
  ViewerLock lock(socketPath);
  if (HandToRunningViewer(socketPath, path)) {
    NoteForTests("help handed over");
    return 0;
  }
  helpTitle = QString::fromUtf8(title);
  if (!ShowHelpWindow(path)) return 1;
  NoteForTests("help window " + helpWindow->windowTitle().toStdString() +
               (helpWindow->windowIcon().isNull() ? " without icon" : " with icon"));
  HelpServer server(socketPath);
  lock.Release();
  QApplication::setQuitOnLastWindowClosed(true);
  return QApplication::exec();
}

}  // namespace platform

BOOL WinHelp(HWND, const char* file, UINT command, DWORD) {
  using platform::helpWindow;
  if (command == HELP_QUIT) {
    delete helpWindow.data();
    if (platform::helpViewer > 0) kill(platform::helpViewer, SIGTERM);
    platform::helpViewer = -1;
    return TRUE;
  }
  const QFileInfo info(QString::fromLocal8Bit(file ? file : ""));
  if (!info.isFile() || !info.isReadable()) return FALSE;
  if (!platform::helpInOwnProcess) return platform::ShowHelpWindow(info.absoluteFilePath()) ? TRUE : FALSE;
  // The viewer that runs shows it again; otherwise the viewer is this
  // program file again, and the variable makes its start-up show the manual
  // and nothing else.
  if (platform::HandToRunningViewer(platform::HelpSocketPath(), info.absoluteFilePath())) return TRUE;
  const auto started = platform::StartProgram(
      {ProgramPath()}, {"QELTONE_HELP_VIEWER=" + info.absoluteFilePath().toLocal8Bit().toStdString()});
  if (!started.Ok) return FALSE;
  platform::helpViewer = started.Value;
  return TRUE;
}
