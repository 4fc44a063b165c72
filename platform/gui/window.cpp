/*
 * Gives Qt widgets the handles and messages of desktop windows. A shared map, `bindings`, ties a
 * handle to its widget, its parent's handle and its control id, while a property on the widget
 * leads back to the handle. Calls on handles mostly become messages: a TWindow tries its response
 * table, then DefWindowProc, and what is left ends in DefaultWindowProc, where the widget itself
 * is read or changed. Create binds the handle before SetupWindow runs, and Destroy sends
 * WM_DESTROY before it releases handles, so both hooks can still use the window through its
 * handle.
 */
#include "platform/gui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "platform/core/text.h"
#include "platform/core/utf8.h"
#include "platform/gui/accessibility.h"
#include "platform/gui/frame_settle.h"
#include "platform/gui/window_impl.h"

namespace platform {

namespace {

struct Binding {
  // Reads null once Qt has deleted the widget, so an entry may outlast its widget without leaving
  // a dangling pointer.
  QPointer<QWidget> Widget;
  HWND Parent;
  int Id;
};
std::unordered_map<HWND, Binding> bindings;
const char* const HandleProperty = "qeltoneHandle";

// Returns the bytes copied without the terminator. With size 4, "abé" (4 bytes in UTF-8) has room
// for 3, which would split the é, so "ab" is copied and 2 returned.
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
      // Destroy calls this and the destructor calls it again; the zero keeps a handle from being
      // released twice.
      c.Handle = 0;
    }
  }
}

void BindWidget(HWND handle, QWidget* widget, HWND parent, int id) {
  // A null widget is accepted: the entry then still answers for the parent and id, while WidgetOf
  // gives null.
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
      // The property stays on a widget after its handle is released, so the map has to confirm it.
      // A stale value is passed over and the search goes on with the parent widget.
      if (WidgetOf(h) == w) return h;
    }
  }
  return 0;
}

bool RouteCloseToWindow(HWND handle, QCloseEvent* event) {
  if (!handle || !IsWindow(handle)) return false;
  // Keeps Qt from closing the widget by itself. Whether the window goes is decided by whoever
  // handles WM_CLOSE, by default through CanClose.
  event->ignore();
  ::SendMessage(handle, WM_CLOSE, 0, 0);
  return true;
}

QString StripMnemonic(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the marker and lets the character after it through unexamined, so "A && &B" becomes "A
    // & B". A single "&" at the very end marks nothing and is dropped by the next branch.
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
    // Labels may wrap, so the text is laid out within the label's width and its height counts too.
    // A single word wider than the label still fails on width.
    const QRect needed = fm.boundingRect(r, Qt::TextWordWrap, text);
    return needed.width() <= r.width() && needed.height() <= r.height();
  }
  // Other kinds of widget count as fitting, which leaves their font alone.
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
  // Goes down in half points and stops at 3 even if the text still does not fit. A font sized in
  // pixels reports -1 points, so the loop is not entered and the font stays.
  while (!TextFits(w, font, text) && points > 3) {
    points -= 0.5;
    font.setPointSizeF(points);
  }
  // Sets a font of its own only on a control that had to shrink; the others go on inheriting the
  // dialog's.
  if (points != w->font().pointSizeF()) w->setFont(font);
}

void SetWidgetText(QWidget* widget, const char* text) {
  const QString t = QString::fromUtf8(text ? text : "");
  if (auto* e = qobject_cast<QLineEdit*>(widget)) {
    e->setText(t);
  } else if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
    b->setText(t);
    // Has to come after setText, which makes a new shortcut from an "&" in the label.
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

// Button, group and label texts come back with their "&" markers, just as they were set. A null
// widget gives an empty text.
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
  // A handle whose widget is gone gets 0 for whatever message it is sent.
  if (!w) return 0;
  switch (msg) {
    case WM_SETTEXT:
      SetWidgetText(w, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return CopyOut(WidgetText(w), reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      // Counted in UTF-8 bytes like the result of WM_GETTEXT, so a buffer one byte larger holds
      // the whole text and its terminator.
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
        // Values other than BST_UNCHECKED count as checked. In an exclusive group Qt then clears
        // the previous mark. setChecked does not emit clicked, whereas BM_CLICK acts like a press
        // by the user.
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
        // The index of the new row: the third string added returns 2.
        return c->count() - 1;
      }
      return CB_ERR;
    case CB_INSERTSTRING:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        const int index = static_cast<int>(wParam);
        // An index equal to the count appends: with 3 rows, 0 to 3 are accepted here, but 0 to 2
        // in CB_DELETESTRING.
        if (index < 0 || index > c->count()) return CB_ERR;
        c->insertItem(index, QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        if (c->count() == 1) c->setCurrentIndex(-1);
        return index;
      }
      return CB_ERR;
    case CB_DELETESTRING:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= c->count()) return CB_ERR;
        // Must be read before removeItem, since Qt moves the current index to a neighbouring row
        // when the current one goes.
        const bool selected = c->currentIndex() == index;
        c->removeItem(index);
        if (selected) c->setCurrentIndex(-1);  // no other row becomes the choice
        return c->count();
      }
      return CB_ERR;
    case CB_SETCURSEL:
      if (auto* c = qobject_cast<QComboBox*>(w)) {
        // "No selection" may come as a 16-bit 0xFFFF or as a full-width -1. Both have the low word
        // 0xFFFF and become -1.
        const auto index = static_cast<int>(static_cast<WORD>(wParam) == 0xFFFF ? -1 : static_cast<int>(wParam));
        // Clearing the selection on purpose takes this path too, so CB_ERR is also the answer to a
        // successful request for -1.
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
  if (QWidget* w = WidgetOf(window)) NameForAssistiveTechnology(w, QString::fromUtf8(name ? name : ""));
}

}  // namespace platform

using platform::WidgetOf;

// --- TWindow -------------------------------------------------------------

const ResponseTable TWindow::Responses{nullptr, {}};

TWindow::TWindow(TWindow* parent) { SetParent(parent); }

// Deleting a window that still has its handle sends no WM_DESTROY from here, so code that relies
// on CleanupWindow has to call Destroy first.
TWindow::~TWindow() {
  if (HWindow) {
    platform::ReleaseHandle(HWindow);
    HWindow = 0;
  }
  // The pointer is null if a parent widget has already deleted this one, and OwnsWidget is false
  // when Destroy has left the widget to its timer.
  if (WindowData && WindowData->OwnsWidget && WindowData->Widget) delete WindowData->Widget.data();
  // Owned children are deleted after this body, along with the members. With Parent cleared they
  // no longer reach into this object's list; children owned elsewhere live on without a parent.
  for (TWindow* child : Children) child->Parent = nullptr;
  if (Parent) std::erase(Parent->Children, this);
  Parent = nullptr;
}

// Changes the links between window objects only. The Qt parent and the parent handle in the
// binding stay as they were.
void TWindow::SetParent(TWindow* parent) {
  if (Parent == parent) return;
  if (Parent) std::erase(Parent->Children, this);
  Parent = parent;
  if (Parent) Parent->Children.push_back(this);
}

TWindow* TWindow::AdoptChild(std::unique_ptr<TWindow> child) {
  TWindow* raw = child.get();
  if (!raw) return nullptr;
  // Does nothing if the child was built with this parent; otherwise it links the child here, so
  // that Destroy reaches it.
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
  // Width and height count as a pair, and so do X and Y below: one CW_USEDEFAULT leaves both
  // values of its pair to Qt.
  if (Attr.W != CW_USEDEFAULT && Attr.H != CW_USEDEFAULT) w->resize(Attr.W, Attr.H);
  if (Attr.X != CW_USEDEFAULT && Attr.Y != CW_USEDEFAULT) w->move(Attr.X, Attr.Y);
  SetupWindow();
  if (Attr.Style & WS_VISIBLE) w->show();
  return true;
}

namespace {
// Milliseconds for which the hidden widget of an owned top-level window is kept after Destroy.
constexpr int KeysInFlightMs = 500;
}  // namespace

void TWindow::Destroy() {
  if (!HWindow) return;
  // Kept for the last call below, because HWindow is 0 by then. That zero also makes a later
  // Destroy return at once.
  const HWND handle = HWindow;
  ::SendMessage(handle, WM_DESTROY, 0, 0);  // CleanupWindow, while every control still exists
  // A copy, so that a change to Children during a child's clean-up does not upset the loop.
  const std::vector<TWindow*> children = Children;
  for (TWindow* child : children) child->Destroy();
  if (WindowData) WindowData->ReleaseGenericControls();
  platform::ReleaseHandle(handle);
  HWindow = 0;
  if (WindowData && WindowData->OwnsWidget && WindowData->Widget) {
    // Destroy may run inside one of the widget's own event handlers (a
    // close request from the window manager): delete it from the loop.
    platform::LetFrameSettle(WindowData->Widget);
    // The widget is tested again after the wait and once more after hide, as it may have gone
    // during either.
    if (WindowData && WindowData->Widget) WindowData->Widget->hide();
    if (WindowData && WindowData->Widget) {
      QWidget* widget = WindowData->Widget;
      // Keys the window system sent to a dialog's window before it went
      // (Esc, then F1 at once) are still on their way; they reach its
      // owner (DialogKeys) as long as the window exists. It is owned by its
      // owner, so the delay never outlives the program.
      if (widget->isWindow() && widget->parentWidget()) {
        QTimer::singleShot(KeysInFlightMs, widget, &QObject::deleteLater);
        WindowData->OwnsWidget = false;  // not deleted with this object either
      } else {
        // OwnsWidget stays true here: if this object is deleted before the loop gets to it, the
        // destructor deletes the widget and Qt drops the pending request.
        widget->deleteLater();
      }
    }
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
      // A response table entry for WM_DESTROY is found first, so CleanupWindow runs only if that
      // entry passes the message on to here.
      CleanupWindow();
      return 0;
    case WM_CLOSE:
      // The result is 0 whether or not the window agreed to close; a sender has to check whether
      // the handle still exists.
      if (CanClose()) Destroy();
      return 0;
    default:
      return platform::DefaultWindowProc(HWindow, msg, wParam, lParam);
  }
}

// The leading :: is needed here and in the next three methods, as the plain name would find the
// member itself.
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
    // SW_SHOW and SW_SHOWNORMAL both end here. For a top-level window showNormal also undoes a
    // minimized or maximized state.
    default: w->isWindow() ? w->showNormal() : w->show(); break;
  }
}

bool TWindow::IsWindowVisible() const {
  QWidget* w = WidgetOf(HWindow);
  // Qt calls a widget visible only if its ancestors are shown too, so a control in a hidden dialog
  // gives false.
  return w && w->isVisible();
}

// --- Calls on handles ----------------------------------------------------

BOOL SetWindowText(HWND window, const char* text) {
  // The result says that the handle exists, not that the text was taken. A null text reaches
  // SetWidgetText, which treats it as empty.
  if (!IsWindow(window)) return FALSE;
  ::SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  return TRUE;
}

int GetWindowText(HWND window, char* buffer, int size) {
  // Leaves the caller a valid empty string even if the handle is dead or a handler answers without
  // writing.
  if (buffer && size > 0) buffer[0] = '\0';
  if (!IsWindow(window)) return 0;
  return static_cast<int>(::SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND window) { return static_cast<int>(::SendMessage(window, WM_GETTEXTLENGTH, 0, 0)); }

HWND GetDlgItem(HWND dialog, int id) {
  HWND found = 0;
  for (const auto& [handle, binding] : platform::bindings) {
    // The map has no fixed order, so where controls share an id the lowest handle is chosen to
    // keep the answer stable: of handles 12 and 9 it is 9. Only direct children of `dialog` match.
    if (binding.Parent == dialog && binding.Id == id && (found == 0 || handle < found)) found = handle;
  }
  return found;
}

int GetDlgCtrlID(HWND control) {
  auto it = platform::bindings.find(control);
  // An unknown handle gives 0, the same as a control whose id is 0.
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
  // A missing control gives 0, which equals BST_UNCHECKED and so reads as unchecked.
  return item ? static_cast<UINT>(::SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

HWND SetFocus(HWND window) {
  // Has to be read before the focus moves. A handle without a widget leaves the focus where it is.
  const HWND previous = GetFocus();
  if (QWidget* w = WidgetOf(window)) w->setFocus(Qt::OtherFocusReason);
  return previous;
}

// The focus may be on an inner widget without a handle; HandleOf then climbs to the nearest one
// that has a handle, and gives 0 when nothing has the focus.
HWND GetFocus() { return platform::HandleOf(QApplication::focusWidget()); }

// Null pointers compare as empty strings.
int lstrcmpi(const char* a, const char* b) { return platform::CompareIgnoringCase(a ? a : "", b ? b : ""); }
