#include "platform/gui/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/gui/accessibility.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog_keys.h"
#include "platform/gui/own_caption.h"
#include "platform/gui/window_impl.h"
#include "platform/gui/window_states.h"

namespace {

using platform::ButtonKind;
using platform::CanTakeFocus;
using platform::ControlRecord;
using platform::DialogKeys;
using platform::IsGroupBox;
using platform::IsLabel;
using platform::IsRadio;
using platform::MnemonicOf;
using platform::WindowImpl;

int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// The dialog font: the desktop's own UI font standing in for "MS Sans
// Serif", a serif font for "Times New Roman", at the template's size.
QFont DialogFont(const DialogTemplate& t) {
  QFont font = QApplication::font();
  const QString name = QString::fromUtf8(t.FontName ? t.FontName : "");
  if (name.contains(u"Times", Qt::CaseInsensitive)) {
    font.setFamily(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
  }
  font.setPointSizeF(t.FontPoints > 0 ? t.FontPoints : 8);
  return font;
}

// An edit without ES_AUTOHSCROLL takes only as much text as fits its width.
class FitsWidthValidator : public QValidator {
 public:
  explicit FitsWidthValidator(QLineEdit* edit) : QValidator(edit), Edit(edit) {}
  State validate(QString& input, int&) const override {
    const QMargins m = Edit->textMargins();
    const int room = Edit->width() - m.left() - m.right() - 8;
    return Edit->fontMetrics().horizontalAdvance(input) <= room ? Acceptable : Invalid;
  }

 private:
  QLineEdit* Edit;
};

class DialogWidget : public QFrame {
 public:
  using QFrame::QFrame;
  HWND Handle = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (!platform::RouteCloseToWindow(Handle, e)) QFrame::closeEvent(e);
  }
};

// The generic object behind a control that has no control object attached.
class ControlWindow : public MessageTarget {
 public:
  HWND Handle = 0;
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return platform::DefaultWindowProc(Handle, msg, wParam, lParam);
  }
};

QWidget* MakeControl(const ControlTemplate& t, QWidget* parent) {
  switch (t.Class) {
    case ControlClass::Edit: {
      auto* e = new QLineEdit(parent);
      e->setFrame((t.Style & WS_BORDER) != 0);
      return e;
    }
    case ControlClass::ComboBox: {
      auto* c = new QComboBox(parent);
      c->setEditable(false);
      return c;
    }
    case ControlClass::Static: {
      auto* l = new QLabel(parent);
      l->setTextFormat(Qt::PlainText);
      const DWORD kind = t.Style & SS_TYPEMASK;
      if (kind == SS_ICON) {
        l->setAlignment(Qt::AlignCenter);
      } else {
        l->setWordWrap(true);
        Qt::Alignment h = kind == SS_CENTER ? Qt::AlignHCenter : kind == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        l->setAlignment(h | Qt::AlignTop);
      }
      return l;
    }
    case ControlClass::Button:
      break;
  }
  switch (ButtonKind(t)) {
    case BS_GROUPBOX: return new QGroupBox(parent);
    case BS_AUTORADIOBUTTON:
    case BS_RADIOBUTTON: {
      // Qt announces a checkable button as a radio button only when it is
      // auto-exclusive; every radio button is in a QButtonGroup, and the
      // group alone decides which buttons exclude each other.
      auto* r = new QRadioButton(parent);
      r->setAutoExclusive(true);
      return r;
    }
    default: {
      auto* b = new QPushButton(parent);
      b->setAutoDefault(false);
      return b;
    }
  }
}

}  // namespace

// A window frame at `at` holding a client of `size`, moved as little as
// needed to lie inside the available area of the screen that holds `owner`
// (the primary screen without one). The window manager's frame is not known
// before the window is shown; the owner's frame stands in for it.
namespace {

QMargins FrameOf(const QWidget* window) {
  if (!window || !window->isWindow()) return {};
  const QRect outer = window->frameGeometry(), inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

}  // namespace

QPoint platform::KeepOnScreen(QPoint at, QSize size, const QWidget* owner) {
  QScreen* screen = owner ? QGuiApplication::screenAt(owner->frameGeometry().center()) : nullptr;
  if (!screen && owner) screen = owner->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return at;
  const QRect room = screen->availableGeometry();
  const QMargins frame = FrameOf(owner);
  const int width = size.width() + frame.left() + frame.right();
  const int height = size.height() + frame.top() + frame.bottom();
  // Too large to fit: the top-left corner, with the caption, stays on the screen.
  const int x = std::max(room.left(), std::min(at.x(), room.left() + room.width() - width));
  const int y = std::max(room.top(), std::min(at.y(), room.top() + room.height() - height));
  return {x, y};
}

void platform::MoveOnScreen(QWidget* window, QPoint at, const QWidget* owner) {
  const QPoint frame = KeepOnScreen(at, window->size(), owner);
  // Before its window exists, a window is placed by its frame; once it
  // exists but its frame is not known yet, by its client area.
  if (window->testAttribute(Qt::WA_WState_Created) && window->geometry().topLeft() == window->pos()) {
    const QMargins margins = FrameOf(owner);
    window->move(frame + QPoint(margins.left(), margins.top()));
  } else {
    window->move(frame);
  }
}

// --- TDialog -------------------------------------------------------------

namespace {
constexpr ResponseEntry DialogEntries[] = {
    EvCommand<&TDialog::CmOk>(IDOK),
    EvCommand<&TDialog::CmCancel>(IDCANCEL),
};
}  // namespace

const ResponseTable TDialog::Responses{&TWindow::Responses, DialogEntries};

TDialog::TDialog(TWindow* parent, int resourceId) : TWindow(parent), ResourceId(resourceId) {}

TDialog::~TDialog() = default;

namespace platform {
// Builds the dialog's window and controls from its template; shared by
// Create and Execute.
bool BuildDialog(TDialog& dialog, WindowImpl& impl, bool modal);
}

namespace {

// Dialog units in pixels: x in quarters of the average character width, y
// in eighths of the character height, inside the dialog's own border (and
// below its own caption, `Top` then holding the caption's height).
struct DialogUnits {
  int BaseX = 0, BaseY = 0, Edge = 0, Top = 0;
  int X(int x) const { return MulDiv(x, BaseX, 4); }
  int Y(int y) const { return MulDiv(y, BaseY, 8); }
  QRect Rect(int x, int y, int cx, int cy) const {
    const int left = X(x), top = Y(y);
    return QRect(left + Edge, top + Top, X(x + cx) - left, Y(y + cy) - top);
  }
};

// The dialog's widget: its window flags, font, border, size and caption;
// sets the dialog base units in `impl`.
DialogWidget* MakeDialogWidget(const DialogTemplate& t, WindowImpl& impl, QWidget* parentWidget, bool child,
                               DialogUnits& units) {
  const bool caption = (t.Style & WS_CAPTION) == WS_CAPTION;
  const bool ownCaption = !child && caption && platform::QtDrawsDecorations(parentWidget);
  auto* w = new DialogWidget(child ? parentWidget : (parentWidget ? parentWidget->window() : nullptr));
  impl.Widget = w;
  impl.OwnsWidget = true;
  if (!child) {
    Qt::WindowFlags flags = Qt::Dialog;
    if (caption && !ownCaption) {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (t.Style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else {
      flags |= Qt::FramelessWindowHint;
    }
    w->setWindowFlags(flags);
    if (!(t.Style & WS_MAXIMIZEBOX)) new platform::KeepUnmaximised(w);
  }
  w->setFont(DialogFont(t));
  const QFontMetrics fm(w->font());
  impl.BaseX = static_cast<int>(std::lround(fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0));
  impl.BaseY = fm.height();
  // A border of our own where the window manager draws none.
  const bool border = (t.Style & (WS_BORDER | DS_MODALFRAME)) && !(!child && caption);
  if (border) {
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    w->setLineWidth(1);
  }
  const int edge = border ? w->frameWidth() : ownCaption ? 1 : 0;
  units = {impl.BaseX, impl.BaseY, edge, ownCaption ? platform::OwnCaptionHeight() : edge};
  w->resize(units.X(t.Cx) + 2 * units.Edge, units.Y(t.Cy) + units.Top + units.Edge);
  if (caption && t.Caption) w->setWindowTitle(QString::fromUtf8(t.Caption));
  if (ownCaption) platform::AddOwnCaption(w, true);
  platform::SetAccessibleRole(w, child ? QAccessible::Pane : QAccessible::Dialog);
  return w;
}

// A control's widget at its place in the dialog, with its focus policy,
// state and text (or icon). Its parent is the dialog, or the group box
// whose rectangle holds it (`container`, placed in the dialog).
QWidget* PlaceControl(const ControlTemplate& ct, QWidget* container, QPoint containerAt, const DialogUnits& units) {
  QWidget* cw = MakeControl(ct, container);
  cw->setGeometry(units.Rect(ct.X, ct.Y, ct.Cx, ct.Cy).translated(-containerAt));
  if (auto* combo = qobject_cast<QComboBox*>(cw)) {
    // The template's height includes the dropped list.
    QRect r = cw->geometry();
    r.setHeight(std::min(r.height(), combo->sizeHint().height()));
    cw->setGeometry(r);
  }
  if (IsLabel(ct)) cw->setFocusPolicy(Qt::NoFocus);
  else cw->setFocusPolicy((ct.Style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  if (ct.Style & WS_DISABLED) cw->setEnabled(false);
  if (!(ct.Style & WS_VISIBLE)) cw->hide();

  if ((ct.Style & SS_TYPEMASK) == SS_ICON && ct.Class == ControlClass::Static) {
    // 32 pixels at scale 1, the 16-colour image itself; at a higher scale
    // the same size drawn from a larger file, so that it stays sharp.
    const QIcon icon = platform::IconFor(ct.IconId, 0);
    if (!icon.isNull()) {
      const QSize size = QSize(32, 32).scaled(QSize(32, 32).boundedTo(cw->size()), Qt::KeepAspectRatio);
      static_cast<QLabel*>(cw)->setPixmap(icon.pixmap(size, cw->devicePixelRatioF()));
    }
    platform::MarkDecorative(cw);  // the program's icon beside its own name
  } else {
    platform::SetWidgetText(cw, ct.Text);
  }
  return cw;
}

// The control object with the control's id, if the dialog made one (taken
// from `unattached`), a generic one otherwise; binds its handle to the widget.
TControl* AttachObject(ControlRecord& record, std::vector<TControl*>& unattached, HWND dialogHandle) {
  const ControlTemplate& ct = *record.Template;
  TControl* attached = nullptr;
  for (auto it = unattached.begin(); it != unattached.end(); ++it) {
    if ((*it)->GetId() == ct.Id) {
      attached = *it;
      unattached.erase(it);
      break;
    }
  }
  if (attached) {
    record.Handle = CreateWindowHandle(*attached, false);
    attached->HWindow = record.Handle;
  } else {
    auto generic = std::make_unique<ControlWindow>();
    record.Handle = CreateWindowHandle(*generic, false);
    generic->Handle = record.Handle;
    record.Generic = std::move(generic);
  }
  platform::BindWidget(record.Handle, record.Widget, dialogHandle, ct.Id);
  return attached;
}

// The control's changes reach the dialog as WM_COMMAND notifications.
void WireNotifications(const ControlRecord& record, HWND dialogHandle) {
  const ControlTemplate& ct = *record.Template;
  const WORD id = static_cast<WORD>(ct.Id);
  const HWND controlHandle = record.Handle;
  auto notify = [dialogHandle, id, controlHandle](WORD code) {
    ::SendMessage(dialogHandle, WM_COMMAND, MAKEWPARAM(id, code), static_cast<LPARAM>(controlHandle));
  };
  QWidget* cw = record.Widget;
  if (auto* e = qobject_cast<QLineEdit*>(cw)) {
    QObject::connect(e, &QLineEdit::textChanged, e, [notify] { notify(EN_CHANGE); });
    if (!(ct.Style & ES_AUTOHSCROLL)) e->setValidator(new FitsWidthValidator(e));
  } else if (auto* c = qobject_cast<QComboBox*>(cw)) {
    QObject::connect(c, &QComboBox::activated, c, [notify] { notify(CBN_SELCHANGE); });
  } else if (auto* b = qobject_cast<QAbstractButton*>(cw)) {
    QObject::connect(b, &QAbstractButton::clicked, b, [notify] { notify(BN_CLICKED); });
  }
}

// Every control of the template, in order: placed, grouped, attached to its
// object and wired; a control object hears ControlAttached once its record
// is in place.
void AddControls(TDialog& dialog, WindowImpl& impl, const DialogUnits& units, DialogKeys* keys) {
  std::vector<TControl*> unattached;
  for (TWindow* c : dialog.GetChildren())
    if (auto* control = dynamic_cast<TControl*>(c); control && !control->HWindow) unattached.push_back(control);

  // Automatic radio buttons exclude each other within their group; the
  // others are checked by the program alone.
  std::map<std::pair<int, bool>, QButtonGroup*> radioGroups;
  // The group boxes so far: a later control inside one's rectangle is its
  // child, which is how assistive technology sees a group's members.
  std::vector<std::pair<QRect, QWidget*>> boxes;
  int group = 0;
  QWidget* w = impl.Widget;
  const std::span<const ControlTemplate> controls = impl.Template->Controls;
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& ct = controls[i];
    if (i > 0 && (ct.Style & WS_GROUP)) ++group;
    ControlRecord record;
    record.Template = &ct;
    record.Group = group;
    const QRect at = units.Rect(ct.X, ct.Y, ct.Cx, ct.Cy);
    QWidget* container = w;
    QPoint containerAt;
    for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) {
      if (box->first.contains(at)) {
        container = box->second;
        containerAt = box->first.topLeft();
        break;
      }
    }
    QWidget* cw = PlaceControl(ct, container, containerAt, units);
    record.Widget = cw;
    if (IsGroupBox(ct) && container == w) boxes.emplace_back(at, cw);
    if (IsRadio(ct)) {
      const bool automatic = ButtonKind(ct) == BS_AUTORADIOBUTTON;
      QButtonGroup*& g = radioGroups[{group, automatic}];
      if (!g) {
        g = new QButtonGroup(w);
        g->setExclusive(automatic);
      }
      g->addButton(static_cast<QAbstractButton*>(cw));
    }
    TControl* attached = AttachObject(record, unattached, dialog.HWindow);
    cw->installEventFilter(keys);
    WireNotifications(record, dialog.HWindow);
    impl.Controls.push_back(std::move(record));
    if (attached) attached->ControlAttached();
  }
}

// A static's mnemonic names the control after it; the buddy lets Qt show
// the underline (the key itself is handled by DialogKeys).
void SetLabelBuddies(const WindowImpl& impl) {
  for (size_t i = 0; i < impl.Controls.size(); ++i) {
    auto* label = qobject_cast<QLabel*>(impl.Controls[i].Widget.data());
    if (!label || !impl.Controls[i].Template->Text || MnemonicOf(label->text()).isNull()) continue;
    for (size_t j = i + 1; j < impl.Controls.size(); ++j) {
      if (CanTakeFocus(impl.Controls[j])) {
        label->setBuddy(impl.Controls[j].Widget);
        break;
      }
    }
  }
}

// A window of its own goes centred on its owner (DS_CENTER) or at the
// template's position from the owner's corner, kept on the screen; a child
// fills its parent's corner.
void PlaceDialogWindow(QWidget* w, const DialogTemplate& t, const DialogUnits& units, QWidget* parentWidget,
                       bool child) {
  if (child) {
    w->move(0, 0);
    return;
  }
  QWidget* owner = parentWidget ? parentWidget->window() : nullptr;
  QRect area;
  if (owner) area = owner->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
  QPoint at;
  if (t.Style & DS_CENTER) {
    QRect r = w->rect();
    r.moveCenter(area.center());
    at = r.topLeft();
  } else {
    at = area.topLeft() + QPoint(units.X(t.X), units.Y(t.Y));
  }
  platform::MoveOnScreen(w, at, owner);
}

}  // namespace

bool platform::BuildDialog(TDialog& dialog, WindowImpl& impl, bool modal) {
  const DialogTemplate* t = FindDialogTemplate(dialog.GetResourceId());
  if (!t) return false;
  impl.Template = t;
  QWidget* parentWidget = dialog.Parent ? WidgetOf(dialog.Parent->HWindow) : nullptr;
  const bool child = !modal && parentWidget && (t->Style & WS_CHILD);

  DialogUnits units;
  DialogWidget* w = MakeDialogWidget(*t, impl, parentWidget, child, units);
  dialog.HWindow = CreateWindowHandle(dialog, !child);
  w->Handle = dialog.HWindow;
  BindWidget(dialog.HWindow, w, dialog.Parent ? dialog.Parent->HWindow : 0, dialog.Attr.Id);
  impl.Accelerators = dialog.Attr.AccelTable ? FindAcceleratorTable(dialog.Attr.AccelTable) : nullptr;

  auto* keys = new DialogKeys(w, dialog.HWindow);
  w->installEventFilter(keys);
  AddControls(dialog, impl, units, keys);
  SetLabelBuddies(impl);
  // A window without a caption is named by its first text.
  if (!child && w->windowTitle().isEmpty()) {
    for (const ControlRecord& c : impl.Controls) {
      if (c.Template->Class == ControlClass::Static && c.Template->Text && *c.Template->Text) {
        w->setAccessibleName(StripMnemonic(QString::fromUtf8(c.Template->Text)));
        break;
      }
    }
  }
  PlaceDialogWindow(w, *t, units, parentWidget, child);
  return true;
}

bool TDialog::Create() {
  if (HWindow) return true;
  WindowData = std::make_unique<platform::WindowImpl>();
  if (!platform::BuildDialog(*this, *WindowData, false)) {
    WindowData.reset();
    return false;
  }
  const HWND handle = HWindow;
  SetupWindow();
  if (!IsWindow(handle)) return false;
  QWidget* w = WindowData->Widget;
  if (WindowData->Template->Style & WS_VISIBLE) {
    w->show();
    if (w->isWindow()) {
      // Nothing else may run a loop for it (the installer's notice), so
      // paint it now.
      w->raise();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      w->repaint();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  }
  return true;
}

int TDialog::Execute() {
  if (HWindow) return -1;
  WindowData = std::make_unique<platform::WindowImpl>();
  Modal = true;
  EndCode = -1;
  if (!platform::BuildDialog(*this, *WindowData, true)) {
    WindowData.reset();
    Modal = false;
    return -1;
  }
  const HWND handle = HWindow;
  QEventLoop loop;
  WindowData->ModalLoop = &loop;
  SetupWindow();
  if (IsWindow(handle)) {
    QWidget* w = WindowData->Widget;
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
    w->activateWindow();
    loop.exec();
  }
  if (WindowData) WindowData->ModalLoop = nullptr;
  Modal = false;
  return EndCode;
}

void TDialog::CloseWindow(int retValue) {
  if (CanClose()) Destroy(retValue);
}

void TDialog::Destroy(int retValue) {
  EndCode = retValue;
  Destroy();
}

void TDialog::Destroy() {
  if (!HWindow) return;
  QEventLoop* loop = WindowData ? WindowData->ModalLoop : nullptr;
  TWindow::Destroy();
  if (loop) loop->quit();
}

void TDialog::CmOk() { CloseWindow(IDOK); }
void TDialog::CmCancel() { Destroy(IDCANCEL); }

void TDialog::SetupWindow() {
  TWindow::SetupWindow();
  if (!WindowData) return;
  // The focus starts at the first control with WS_TABSTOP.
  for (const ControlRecord& c : WindowData->Controls) {
    if ((c.Template->Style & WS_TABSTOP) && CanTakeFocus(c)) {
      c.Widget->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

LRESULT TDialog::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // A dialog closes as Cancel does.
    ::SendMessage(HWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  return TWindow::DefWindowProc(msg, wParam, lParam);
}
