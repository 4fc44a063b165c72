/*
 * Builds a top-level Qt window from Win32-style attributes and places one client window inside it.
 * Create turns the style bits into Qt flags, binds the widget to a new handle and then calls
 * SetupWindow, which creates the client and fits the two together. Closing the widget is first
 * offered to the handle's window, and WM_CLOSE destroys the frame only when both it and its client
 * agree.
 */
#include "platform/gui/frame_window.h"

#include <QCloseEvent>
#include <QWidget>

#include "platform/gui/accessibility.h"
#include "platform/gui/window_impl.h"
#include "platform/gui/window_states.h"

namespace {

class FrameWidget : public QWidget {
 public:
  HWND Handle = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (!platform::RouteCloseToWindow(Handle, e)) QWidget::closeEvent(e);
  }
};

}  // namespace

TFrameWindow::TFrameWindow(TWindow* parent, const char* title, std::unique_ptr<TWindow> client, bool shrinkToClient)
    : TWindow(parent), Title(title ? title : ""), Client(client.get()), ShrinkToClient(shrinkToClient) {
  Attr.Style = WS_OVERLAPPEDWINDOW | WS_VISIBLE | (client ? WS_CLIPCHILDREN : 0);
  // Client took the raw pointer in the initialiser list, before this move empties the parameter.
  if (client) AdoptChild(std::move(client));
}

TFrameWindow::~TFrameWindow() = default;

bool TFrameWindow::Create() {
  if (HWindow) return true;
  WindowData = std::make_unique<platform::WindowImpl>();
  QWidget* owner = Parent ? platform::WidgetOf(Parent->HWindow) : nullptr;
  auto* w = new FrameWidget;
  if (owner) w->setParent(owner->window(), Qt::Window);
  WindowData->Widget = w;
  const DWORD style = Attr.Style;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  // WS_CAPTION is two bits (WS_BORDER and WS_DLGFRAME), so both must be set; WS_BORDER alone gives
  // no title bar.
  if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  w->setWindowFlags(flags);
  if (!(style & WS_MAXIMIZEBOX)) new platform::KeepUnmaximised(w);
  w->setWindowTitle(QString::fromUtf8(Title));
  platform::SetAccessibleRole(w, QAccessible::Window);  // a frame, named by its caption
  if (IconId || IconSmId) w->setWindowIcon(platform::IconFor(IconId, IconSmId));
  if (Attr.W != CW_USEDEFAULT && Attr.H != CW_USEDEFAULT) w->resize(Attr.W, Attr.H);
  if (Attr.X != CW_USEDEFAULT && Attr.Y != CW_USEDEFAULT) w->move(Attr.X, Attr.Y);

  HWindow = CreateWindowHandle(*this, true);
  w->Handle = HWindow;
  platform::BindWidget(HWindow, w, Parent ? Parent->HWindow : 0, Attr.Id);
  // SetupWindow may end the window, so the check below uses this copy, not the member.
  const HWND handle = HWindow;
  SetupWindow();
  return IsWindow(handle) != FALSE;
}

void TFrameWindow::SetupWindow() {
  TWindow::SetupWindow();
  if (!Client || !Client->Create()) return;
  QWidget* frame = platform::WidgetOf(HWindow);
  QWidget* client = platform::WidgetOf(Client->HWindow);
  if (!frame || !client) return;
  client->move(0, 0);
  // Runs after Create applied Attr.W and Attr.H, so it overrides them: 640 x 480 with a 300 x 200
  // client becomes 300 x 200.
  if (ShrinkToClient) frame->resize(client->size());
}

LRESULT TFrameWindow::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // The client is asked only if the frame agrees; a refusal still counts as handled.
    if (CanClose() && (!Client || Client->CanClose())) Destroy();
    return 0;
  }
  return TWindow::DefWindowProc(msg, wParam, lParam);
}

void TFrameWindow::SetIcon(int resourceId) {
  IconId = resourceId;
  if (QWidget* w = platform::WidgetOf(HWindow)) w->setWindowIcon(platform::IconFor(IconId, IconSmId));
}

void TFrameWindow::SetIconSm(int resourceId) {
  IconSmId = resourceId;
  if (QWidget* w = platform::WidgetOf(HWindow)) w->setWindowIcon(platform::IconFor(IconId, IconSmId));
}
