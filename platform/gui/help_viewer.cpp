#include "platform/gui/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScrollBar>
#include <QTextBrowser>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/test_marker.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {

QPointer<QTextBrowser> helpWindow;
QString helpFile;
QString helpTitle;  // set by the viewer; the application's name and "Help" otherwise

// The help window of this process; true when it shows the manual.
bool ShowHelpWindow(const QString& path) {
  QFile manual(path);
  if (!manual.open(QIODevice::ReadOnly)) return false;
  const QString html = QString::fromUtf8(manual.readAll());
  if (!helpWindow) {
    // A window of its own, with no owner: it stays when the dialog that
    // asked for it closes.
    helpWindow = new QTextBrowser;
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

bool HandToRunningViewer(const QString& socketPath, const QString& file) {
  if (socketPath.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(HandOverMs)) return false;
  socket.write(file.toUtf8() + '\n');
  QByteArray answer;
  QElapsedTimer clock;
  clock.start();
  while (!answer.contains('\n') && clock.elapsed() < HandOverMs &&
         (socket.bytesAvailable() > 0 || socket.waitForReadyRead(static_cast<int>(HandOverMs - clock.elapsed()))))
    answer += socket.readAll();
  return answer.startsWith("shown\n");
}

// The viewer's side: each connection sends one path and gets its answer.
void ServeHelpRequests(QLocalServer& server) {
  QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        if (!socket->canReadLine()) return;
        const QString path = QString::fromUtf8(socket->readLine().chopped(1));
        const bool shown = ShowHelpWindow(path);
        NoteForTests("help again " + path.toStdString());
        socket->write(shown ? "shown\n" : "failed\n");
        socket->flush();
      });
    }
  });
}

// "Is a viewer there, else become the viewer" as one step among viewers
// started at the same moment; bounded, and without the lock the viewer
// just goes on.
class ViewerLock {
 public:
  explicit ViewerLock(const QString& socketPath) {
    if (socketPath.isEmpty()) return;
    fd = open((socketPath + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    for (int i = 0; fd >= 0 && i < 100 && flock(fd, LOCK_EX | LOCK_NB) != 0; ++i) usleep(30000);
  }
  ~ViewerLock() { Release(); }
  ViewerLock(const ViewerLock&) = delete;
  ViewerLock& operator=(const ViewerLock&) = delete;
  void Release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

 private:
  int fd = -1;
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
  QLocalServer server;
  if (!socketPath.isEmpty()) {
    QLocalServer::removeServer(socketPath);  // left by a viewer that did not end cleanly
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(socketPath)) ServeHelpRequests(server);
  }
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
  if (!started.ok) return FALSE;
  platform::helpViewer = started.pid;
  return TRUE;
}
