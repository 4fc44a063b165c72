#include "platform/gui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextBrowser>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/core/paths.h"
#include "platform/core/text.h"
#include "platform/core/process.h"
#include "platform/core/test_marker.h"
#include "platform/core/utf8.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {

struct Binding {
  QPointer<QWidget> Widget;
  HWND Parent;
  int Id;
};
std::unordered_map<HWND, Binding> bindings;
const char* const HandleProperty = "qeltoneHandle";

std::function<void(const std::string&, const std::string&)> messageBoxObserver;
QPointer<QTextBrowser> helpWindow;
QString helpFile;

int CopyOut(const QByteArray& text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // A text cut to the buffer is cut at a character, never through one.
  const int n = static_cast<int>(
      Utf8Prefix(std::string_view(text.constData(), static_cast<size_t>(text.size())), static_cast<size_t>(size - 1)).size());
  std::memcpy(buffer, text.constData(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

}  // namespace

WindowImpl::~WindowImpl() { ReleaseGenericControls(); }

void WindowImpl::ReleaseGenericControls() {
  for (ControlRecord& c : Controls) {
    if (c.Generic && c.Handle) {
      ReleaseHandle(c.Handle);
      c.Handle = 0;
    }
  }
}

void BindWidget(HWND handle, QWidget* widget, HWND parent, int id) {
  bindings[handle] = {widget, parent, id};
  if (widget) widget->setProperty(HandleProperty, static_cast<int>(handle));
}

void ReleaseHandle(HWND handle) {
  DestroyWindowHandle(handle);
  bindings.erase(handle);
}

QWidget* WidgetOf(HWND handle) {
  auto it = bindings.find(handle);
  return it == bindings.end() ? nullptr : it->second.Widget.data();
}

HWND HandleOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(HandleProperty);
    if (v.isValid()) {
      const HWND h = static_cast<HWND>(v.toInt());
      if (WidgetOf(h) == w) return h;
    }
  }
  return 0;
}

bool RouteCloseToWindow(HWND handle, QCloseEvent* event) {
  if (!handle || !IsWindow(handle)) return false;
  event->ignore();
  ::SendMessage(handle, WM_CLOSE, 0, 0);
  return true;
}

QString StripMnemonic(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out += text[i];
  }
  return out;
}

namespace {

// Whether the control shows its text (without mnemonic markers) whole.
bool TextFits(QWidget* w, const QFont& font, const QString& text) {
  const QFontMetrics fm(font);
  const QRect r = w->rect();
  if (qobject_cast<QRadioButton*>(w)) {
    const int indicator = w->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
                          w->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
    return indicator + fm.horizontalAdvance(text) + 2 <= r.width() && fm.height() <= r.height();
  }
  if (qobject_cast<QPushButton*>(w)) return fm.horizontalAdvance(text) + 4 <= r.width() && fm.height() <= r.height();
  if (qobject_cast<QGroupBox*>(w)) return fm.horizontalAdvance(text) + 8 <= r.width();
  if (qobject_cast<QLabel*>(w)) {
    const QRect needed = fm.boundingRect(r, Qt::TextWordWrap, text);
    return needed.width() <= r.width() && needed.height() <= r.height();
  }
  return true;
}

}  // namespace

// The "+" and "-" step buttons are 5 dialog units high, less than one line
// of the dialog font, and two lines of the dialog font are a little more
// than the status line: such texts get a smaller font.
void FitTextToControl(QWidget* w, const QString& rawText) {
  const QString text = StripMnemonic(rawText);
  w->setFont(QFont());  // start again from the dialog's font
  if (text.isEmpty()) return;
  QFont font = w->font();
  double points = font.pointSizeF();
  while (!TextFits(w, font, text) && points > 3) {
    points -= 0.5;
    font.setPointSizeF(points);
  }
  if (points != w->font().pointSizeF()) w->setFont(font);
}

void SetWidgetText(QWidget* widget, const char* text) {
  const QString t = QString::fromUtf8(text ? text : "");
  if (auto* e = qobject_cast<QLineEdit*>(widget)) {
    e->setText(t);
  } else if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
    b->setText(t);
    b->setShortcut(QKeySequence());  // the dialog handles mnemonics itself
    if (!b->isWindow()) FitTextToControl(b, t);
  } else if (auto* g = qobject_cast<QGroupBox*>(widget)) {
    g->setTitle(t);
    if (!g->isWindow()) FitTextToControl(g, t);
  } else if (auto* l = qobject_cast<QLabel*>(widget)) {
    l->setText(t);
    if (!l->isWindow()) FitTextToControl(l, t);
  } else if (qobject_cast<QComboBox*>(widget)) {
    // A drop-down list has no text of its own to set.
  } else if (widget) {
    widget->setWindowTitle(t);
  }
}

QByteArray WidgetText(const QWidget* widget) {
  QString t;
  if (auto* e = qobject_cast<const QLineEdit*>(widget)) t = e->text();
  else if (auto* b = qobject_cast<const QAbstractButton*>(widget)) t = b->text();
  else if (auto* g = qobject_cast<const QGroupBox*>(widget)) t = g->title();
  else if (auto* l = qobject_cast<const QLabel*>(widget)) t = l->text();
  else if (auto* c = qobject_cast<const QComboBox*>(widget)) t = c->currentText();
  else if (widget) t = widget->windowTitle();
  return t.toUtf8();
}

LRESULT DefaultWindowProc(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  QWidget* w = WidgetOf(handle);
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT:
      SetWidgetText(w, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return CopyOut(WidgetText(w), reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return WidgetText(w).size();
    case BM_GETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
      return 0;
    case BM_SETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QButtonGroup* group = b->group();
        const bool exclusive = group && group->exclusive();
        // An exclusive group refuses to lose its last check mark.
        if (exclusive && wParam == BST_UNCHECKED) group->setExclusive(false);
        b->setChecked(wParam != BST_UNCHECKED);
        if (exclusive) group->setExclusive(true);
      }
      return 0;
    case BM_CLICK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) b->click();
      return 0;
    case CB_ADDSTRING:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        c->addItem(QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        if (c->count() == 1) c->setCurrentIndex(-1);  // a new list selects nothing by itself
        return c->count() - 1;
      }
      return CB_ERR;
    case CB_SETCURSEL:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        const auto index = static_cast<int>(static_cast<WORD>(wParam) == 0xFFFF ? -1 : static_cast<int>(wParam));
        if (index < 0 || index >= c->count()) {
          c->setCurrentIndex(-1);
          return CB_ERR;
        }
        c->setCurrentIndex(index);
        return index;
      }
      return CB_ERR;
    case CB_GETCURSEL:
      if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
      return CB_ERR;
    case CB_GETCOUNT:
      if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
      return CB_ERR;
    default:
      return 0;
  }
}

void SetAccessibleName(HWND window, const char* name) {
  if (QWidget* w = WidgetOf(window)) w->setAccessibleName(QString::fromUtf8(name ? name : ""));
}

void SetMessageBoxObserverForTesting(std::function<void(const std::string&, const std::string&)> observer) {
  messageBoxObserver = std::move(observer);
}

// A message box takes its final size only while it is being shown, after Qt
// has centred it on its owner; it is kept on the screen from there.
class OnScreenMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    MoveOnScreen(this, pos(), parentWidget());
  }
};

std::string OpenHelpFileForTesting() {
  return helpWindow && helpWindow->isVisible() ? helpFile.toStdString() : std::string();
}

}  // namespace platform

using platform::WidgetOf;

// --- TWindow -------------------------------------------------------------

const ResponseTable TWindow::Responses{nullptr, {}};

TWindow::TWindow(TWindow* parent) { SetParent(parent); }

TWindow::~TWindow() {
  if (HWindow) {
    platform::ReleaseHandle(HWindow);
    HWindow = 0;
  }
  if (WindowData && WindowData->OwnsWidget && WindowData->Widget) delete WindowData->Widget.data();
  for (TWindow* child : Children) child->Parent = nullptr;
  if (Parent) std::erase(Parent->Children, this);
  Parent = nullptr;
}

void TWindow::SetParent(TWindow* parent) {
  if (Parent == parent) return;
  if (Parent) std::erase(Parent->Children, this);
  Parent = parent;
  if (Parent) Parent->Children.push_back(this);
}

TWindow* TWindow::AdoptChild(std::unique_ptr<TWindow> child) {
  TWindow* raw = child.get();
  if (!raw) return nullptr;
  raw->SetParent(this);
  OwnedChildren.push_back(std::move(child));
  return raw;
}

bool TWindow::Create() {
  if (HWindow) return true;
  QWidget* parentWidget = Parent ? WidgetOf(Parent->HWindow) : nullptr;
  WindowData = std::make_unique<platform::WindowImpl>();
  auto* w = new QWidget(parentWidget);
  WindowData->Widget = w;
  HWindow = CreateWindowHandle(*this, parentWidget == nullptr);
  platform::BindWidget(HWindow, w, Parent ? Parent->HWindow : 0, Attr.Id);
  if (Attr.W != CW_USEDEFAULT && Attr.H != CW_USEDEFAULT) w->resize(Attr.W, Attr.H);
  if (Attr.X != CW_USEDEFAULT && Attr.Y != CW_USEDEFAULT) w->move(Attr.X, Attr.Y);
  SetupWindow();
  if (Attr.Style & WS_VISIBLE) w->show();
  return true;
}

void TWindow::Destroy() {
  if (!HWindow) return;
  const HWND handle = HWindow;
  ::SendMessage(handle, WM_DESTROY, 0, 0);  // CleanupWindow, while every control still exists
  const std::vector<TWindow*> children = Children;
  for (TWindow* child : children) child->Destroy();
  if (WindowData) WindowData->ReleaseGenericControls();
  platform::ReleaseHandle(handle);
  HWindow = 0;
  if (WindowData && WindowData->OwnsWidget && WindowData->Widget) {
    // Destroy may run inside one of the widget's own event handlers (a
    // close request from the window manager): delete it from the loop.
    WindowData->Widget->hide();
    WindowData->Widget->deleteLater();
  }
  platform::NotifyWindowDestroyed(handle);
}

void TWindow::SetupWindow() {}
void TWindow::CleanupWindow() {}

LRESULT TWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (const ResponseEntry* entry = GetResponseTable().Find(msg, wParam)) return entry->Call(*this, wParam, lParam);
  return DefWindowProc(msg, wParam, lParam);
}

LRESULT TWindow::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      CleanupWindow();
      return 0;
    case WM_CLOSE:
      if (CanClose()) Destroy();
      return 0;
    default:
      return platform::DefaultWindowProc(HWindow, msg, wParam, lParam);
  }
}

void TWindow::SetWindowText(const char* text) { ::SetWindowText(HWindow, text); }
int TWindow::GetWindowText(char* buffer, int size) const { return ::GetWindowText(HWindow, buffer, size); }
LRESULT TWindow::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return ::SendMessage(HWindow, msg, wParam, lParam); }
BOOL TWindow::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return ::PostMessage(HWindow, msg, wParam, lParam); }

void TWindow::Show(int cmdShow) {
  QWidget* w = WidgetOf(HWindow);
  if (!w) return;
  switch (cmdShow) {
    case SW_HIDE: w->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: w->showMinimized(); break;
    case SW_SHOWMAXIMIZED: w->showMaximized(); break;
    default: w->isWindow() ? w->showNormal() : w->show(); break;
  }
}

bool TWindow::IsWindowVisible() const {
  QWidget* w = WidgetOf(HWindow);
  return w && w->isVisible();
}

// --- Calls on handles ----------------------------------------------------

BOOL SetWindowText(HWND window, const char* text) {
  if (!IsWindow(window)) return FALSE;
  ::SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

int GetWindowText(HWND window, char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  if (!IsWindow(window)) return 0;
  return static_cast<int>(::SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND window) { return static_cast<int>(::SendMessage(window, WM_GETTEXTLENGTH, 0, 0)); }

HWND GetDlgItem(HWND dialog, int id) {
  HWND found = 0;
  for (const auto& [handle, binding] : platform::bindings) {
    if (binding.Parent == dialog && binding.Id == id && (found == 0 || handle < found)) found = handle;
  }
  return found;
}

int GetDlgCtrlID(HWND control) {
  auto it = platform::bindings.find(control);
  return it == platform::bindings.end() ? 0 : it->second.Id;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  const HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  ::SendMessage(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  const HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(::SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

HWND SetFocus(HWND window) {
  const HWND previous = GetFocus();
  if (QWidget* w = WidgetOf(window)) w->setFocus(Qt::OtherFocusReason);
  return previous;
}

HWND GetFocus() { return platform::HandleOf(QApplication::focusWidget()); }

int lstrcmpi(const char* a, const char* b) { return platform::CompareIgnoringCase(a ? a : "", b ? b : ""); }

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  const std::string captionText = caption ? caption : "Error";
  const std::string bodyText = text ? text : "";
  if (platform::messageBoxObserver) {
    platform::messageBoxObserver(captionText, bodyText);
    return IDOK;
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    default: break;
  }
  // The program asks nothing of the user in a message box: OK is the one button.
  const QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QWidget* ownerWidget = WidgetOf(owner);
  platform::OnScreenMessageBox box(icon, QString::fromUtf8(captionText), QString::fromUtf8(bodyText), buttons,
                                   ownerWidget ? ownerWidget->window() : nullptr);
  box.exec();
  return IDOK;
}

namespace platform {
namespace {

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
  if (!started.Ok) return FALSE;
  platform::helpViewer = started.Value;
  return TRUE;
}
