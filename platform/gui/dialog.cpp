#include "platform/gui/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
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

#include "platform/gui/controls.h"
#include "platform/gui/window_impl.h"

namespace {

using platform::ControlRecord;
using platform::WindowImpl;

int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

DWORD ButtonKind(const ControlTemplate& t) { return t.Style & BS_TYPEMASK; }
bool IsGroupBox(const ControlTemplate& t) { return t.Class == ControlClass::Button && ButtonKind(t) == BS_GROUPBOX; }
bool IsRadio(const ControlTemplate& t) {
  return t.Class == ControlClass::Button && (ButtonKind(t) == BS_AUTORADIOBUTTON || ButtonKind(t) == BS_RADIOBUTTON);
}
bool IsPushButton(const ControlTemplate& t) {
  return t.Class == ControlClass::Button && (ButtonKind(t) == BS_PUSHBUTTON || ButtonKind(t) == BS_DEFPUSHBUTTON);
}
// Statics and group boxes never take the focus; their mnemonics act on the next control.
bool IsLabel(const ControlTemplate& t) { return t.Class == ControlClass::Static || IsGroupBox(t); }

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

WORD VirtualKey(const QKeyEvent* e) {
  const int k = e->key();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
  }
  if (keypad) {
    switch (k) {
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Slash: return VK_DIVIDE;
      case Qt::Key_Period:
      case Qt::Key_Comma: return VK_DECIMAL;
      default: break;
    }
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<WORD>(VK_NUMPAD0 + (k - Qt::Key_0));
  }
  if (k == Qt::Key_Space) return VK_SPACE;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<WORD>(VK_F1 + (k - Qt::Key_F1));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<WORD>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<WORD>('0' + (k - Qt::Key_0));
  return 0;
}

const AccelEntry* MatchAccelerator(const AcceleratorTable* table, const QKeyEvent* e) {
  if (!table) return nullptr;
  const Qt::KeyboardModifiers mods = e->modifiers();
  BYTE want = 0;
  if (mods & Qt::ShiftModifier || e->key() == Qt::Key_Backtab) want |= FSHIFT;
  if (mods & Qt::ControlModifier) want |= FCONTROL;
  if (mods & Qt::AltModifier) want |= FALT;
  const WORD vk = VirtualKey(e);
  for (const AccelEntry& a : table->Entries) {
    if (a.Flags & FVIRTKEY) {
      if (vk && a.Key == vk && (a.Flags & (FSHIFT | FCONTROL | FALT)) == want) return &a;
    } else if (!e->text().isEmpty() && e->text().at(0).unicode() == a.Key && !(want & (FCONTROL | FALT))) {
      return &a;
    }
  }
  return nullptr;
}

QChar MnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return text[i + 1].toUpper();
  }
  return {};
}

bool CanTakeFocus(const ControlRecord& c) {
  return c.Widget && !IsLabel(*c.Template) && c.Widget->isEnabled() && !c.Widget->isHidden();
}

// The dialog manager: accelerators first, then Tab, arrows in a radio
// group, mnemonics, Enter and Esc. Installed on the dialog and every control.
class DialogKeys : public QObject {
 public:
  DialogKeys(QObject* parent, HWND dialog) : QObject(parent), Dialog(dialog) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* dialog = dynamic_cast<TDialog*>(WindowTarget(Dialog));
    if (!dialog || !dialog->Impl()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool act = event->type() == QEvent::KeyPress;
    if (Handle(*dialog->Impl(), IndexOf(*dialog->Impl(), watched), key, act)) {
      key->accept();
      return true;
    }
    return false;
  }

 private:
  static int IndexOf(const WindowImpl& impl, QObject* watched) {
    for (size_t i = 0; i < impl.Controls.size(); ++i)
      if (impl.Controls[i].Widget == watched) return static_cast<int>(i);
    return -1;
  }

  // Each Tab stop in template order; the auto radio buttons of a group make one stop.
  static std::vector<int> TabStops(const WindowImpl& impl) {
    std::vector<int> stops;
    for (size_t i = 0; i < impl.Controls.size(); ++i) {
      const ControlRecord& c = impl.Controls[i];
      if (!(c.Template->Style & WS_TABSTOP) || !CanTakeFocus(c)) continue;
      if (IsRadio(*c.Template) && !stops.empty()) {
        const ControlRecord& prev = impl.Controls[stops.back()];
        if (IsRadio(*prev.Template) && prev.Group == c.Group) continue;
      }
      stops.push_back(static_cast<int>(i));
    }
    return stops;
  }

  // A radio group is entered at its checked button, or its first.
  static int StopTarget(const WindowImpl& impl, int index) {
    const ControlRecord& c = impl.Controls[index];
    if (!IsRadio(*c.Template)) return index;
    for (size_t i = index; i < impl.Controls.size(); ++i) {
      const ControlRecord& r = impl.Controls[i];
      if (!IsRadio(*r.Template) || r.Group != c.Group) break;
      if (auto* b = qobject_cast<QAbstractButton*>(r.Widget.data()); b && b->isChecked()) return static_cast<int>(i);
    }
    return index;
  }

  static int StopOf(const WindowImpl& impl, const std::vector<int>& stops, int index) {
    for (size_t s = 0; s < stops.size(); ++s) {
      if (stops[s] == index) return static_cast<int>(s);
      const ControlRecord& a = impl.Controls[stops[s]];
      if (index >= 0 && IsRadio(*a.Template) && IsRadio(*impl.Controls[index].Template) &&
          a.Group == impl.Controls[index].Group)
        return static_cast<int>(s);
    }
    return -1;
  }

  static void Focus(const WindowImpl& impl, int index, Qt::FocusReason reason) {
    if (index >= 0 && impl.Controls[index].Widget) impl.Controls[index].Widget->setFocus(reason);
  }

  bool Handle(WindowImpl& impl, int index, QKeyEvent* key, bool act) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (const AccelEntry* a = MatchAccelerator(impl.Accelerators, key)) {
      if (act) ::SendMessage(Dialog, WM_COMMAND, MAKEWPARAM(a->Command, 1), 0);
      return true;
    }
    const int k = key->key();
    if ((k == Qt::Key_Tab || k == Qt::Key_Backtab) && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
      const std::vector<int> stops = TabStops(impl);
      if (stops.empty()) return true;
      if (act) {
        const bool back = k == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        const int n = static_cast<int>(stops.size());
        const int current = StopOf(impl, stops, index);
        const int next = current < 0 ? (back ? n - 1 : 0) : (current + (back ? n - 1 : 1)) % n;
        Focus(impl, StopTarget(impl, stops[next]), back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      }
      return true;
    }
    if (index >= 0 && IsRadio(*impl.Controls[index].Template) && mods == Qt::NoModifier &&
        (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Left || k == Qt::Key_Right)) {
      if (act) MoveInRadioGroup(impl, index, k == Qt::Key_Down || k == Qt::Key_Right);
      return true;
    }
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && k >= Qt::Key_0 && k <= Qt::Key_Z) {
      const QChar letter = QChar(k).toUpper();
      const int n = static_cast<int>(impl.Controls.size());
      for (int step = 1; step <= n; ++step) {
        const int i = ((index < 0 ? -1 : index) + step + n) % n;
        const ControlRecord& c = impl.Controls[i];
        if (!c.Widget || !c.Template->Text || !c.Widget->isEnabled()) continue;
        if (MnemonicOf(QString::fromUtf8(c.Template->Text)) != letter) continue;
        if (act) Mnemonic(impl, i);
        return true;
      }
      return false;
    }
    if (mods == Qt::NoModifier && (k == Qt::Key_Return || k == Qt::Key_Enter)) {
      if (act) {
        // A focused push button is the default one; otherwise Enter is OK.
        const bool button = index >= 0 && IsPushButton(*impl.Controls[index].Template);
        const int id = button ? impl.Controls[index].Template->Id : IDOK;
        ::SendMessage(Dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
      }
      return true;
    }
    if (mods == Qt::NoModifier && k == Qt::Key_Escape) {
      if (act) ::SendMessage(Dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return true;
    }
    return false;
  }

  // Arrows move the focus within the radio group and, as the old dialog
  // manager did for automatic radio buttons, click the button they reach.
  static void MoveInRadioGroup(const WindowImpl& impl, int index, bool forward) {
    std::vector<int> group;
    for (size_t i = 0; i < impl.Controls.size(); ++i) {
      const ControlRecord& c = impl.Controls[i];
      if (IsRadio(*c.Template) && c.Group == impl.Controls[index].Group && CanTakeFocus(c))
        group.push_back(static_cast<int>(i));
    }
    if (group.empty()) return;
    const auto at = std::find(group.begin(), group.end(), index);
    const int pos = at == group.end() ? 0 : static_cast<int>(at - group.begin());
    const int n = static_cast<int>(group.size());
    const int target = group[(pos + (forward ? 1 : n - 1)) % n];
    QPointer<QWidget> w = impl.Controls[target].Widget;
    w->setFocus(Qt::OtherFocusReason);
    if (auto* b = qobject_cast<QAbstractButton*>(w.data()); b && ButtonKind(*impl.Controls[target].Template) == BS_AUTORADIOBUTTON)
      b->click();
  }

  static void Mnemonic(const WindowImpl& impl, int index) {
    const ControlRecord& c = impl.Controls[index];
    if (IsLabel(*c.Template)) {
      for (size_t i = index + 1; i < impl.Controls.size(); ++i) {
        if (CanTakeFocus(impl.Controls[i])) {
          Focus(impl, StopTarget(impl, static_cast<int>(i)), Qt::ShortcutFocusReason);
          return;
        }
      }
      return;
    }
    auto* button = qobject_cast<QAbstractButton*>(c.Widget.data());
    if (button && IsPushButton(*c.Template)) {
      button->click();
      return;
    }
    c.Widget->setFocus(Qt::ShortcutFocusReason);
    if (button) button->click();
  }

  HWND Dialog;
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
      auto* r = new QRadioButton(parent);
      r->setAutoExclusive(false);  // the group's QButtonGroup decides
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

bool platform::BuildDialog(TDialog& dialog, WindowImpl& impl, bool modal) {
  const DialogTemplate* t = FindDialogTemplate(dialog.GetResourceId());
  if (!t) return false;
  impl.Template = t;
  QWidget* parentWidget = dialog.Parent ? WidgetOf(dialog.Parent->HWindow) : nullptr;
  const bool child = !modal && parentWidget && (t->Style & WS_CHILD);
  const bool caption = (t->Style & WS_CAPTION) == WS_CAPTION;

  auto* w = new DialogWidget(child ? parentWidget : (parentWidget ? parentWidget->window() : nullptr));
  impl.Widget = w;
  impl.OwnsWidget = true;
  if (!child) {
    Qt::WindowFlags flags = Qt::Dialog;
    if (caption) {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (t->Style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    } else {
      flags |= Qt::FramelessWindowHint;
    }
    w->setWindowFlags(flags);
  }
  w->setFont(DialogFont(*t));
  const QFontMetrics fm(w->font());
  impl.BaseX = static_cast<int>(std::lround(fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0));
  impl.BaseY = fm.height();
  // A border of our own where the window manager draws none.
  const bool border = (t->Style & (WS_BORDER | DS_MODALFRAME)) && !(!child && caption);
  if (border) {
    w->setFrameStyle(QFrame::Box | QFrame::Plain);
    w->setLineWidth(1);
  }
  const int edge = border ? w->frameWidth() : 0;
  auto rectOf = [&](int x, int y, int cx, int cy) {
    const int left = MulDiv(x, impl.BaseX, 4), top = MulDiv(y, impl.BaseY, 8);
    return QRect(left + edge, top + edge, MulDiv(x + cx, impl.BaseX, 4) - left, MulDiv(y + cy, impl.BaseY, 8) - top);
  };
  w->resize(MulDiv(t->Cx, impl.BaseX, 4) + 2 * edge, MulDiv(t->Cy, impl.BaseY, 8) + 2 * edge);
  if (caption && t->Caption) w->setWindowTitle(QString::fromUtf8(t->Caption));

  dialog.HWindow = CreateWindowHandle(dialog, !child);
  w->Handle = dialog.HWindow;
  BindWidget(dialog.HWindow, w, dialog.Parent ? dialog.Parent->HWindow : 0, dialog.Attr.Id);
  impl.Accelerators = dialog.Attr.AccelTable ? FindAcceleratorTable(dialog.Attr.AccelTable) : nullptr;

  auto* keys = new DialogKeys(w, dialog.HWindow);
  w->installEventFilter(keys);

  std::vector<TControl*> unattached;
  for (TWindow* c : dialog.GetChildren())
    if (auto* control = dynamic_cast<TControl*>(c); control && !control->HWindow) unattached.push_back(control);

  std::map<int, QButtonGroup*> radioGroups;
  int group = 0;
  const HWND dialogHandle = dialog.HWindow;
  for (size_t i = 0; i < t->Controls.size(); ++i) {
    const ControlTemplate& ct = t->Controls[i];
    if (i > 0 && (ct.Style & WS_GROUP)) ++group;
    ControlRecord record;
    record.Template = &ct;
    record.Group = group;
    QWidget* cw = MakeControl(ct, w);
    record.Widget = cw;
    cw->setGeometry(rectOf(ct.X, ct.Y, ct.Cx, ct.Cy));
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
      const QIcon icon = IconFor(ct.IconId, 0);
      if (!icon.isNull()) {
        const QSize size = QSize(32, 32).scaled(QSize(32, 32).boundedTo(cw->size()), Qt::KeepAspectRatio);
        static_cast<QLabel*>(cw)->setPixmap(icon.pixmap(size, cw->devicePixelRatioF()));
      }
    } else {
      SetWidgetText(cw, ct.Text);
    }
    if (IsRadio(ct) && ButtonKind(ct) == BS_AUTORADIOBUTTON) {
      QButtonGroup*& g = radioGroups[group];
      if (!g) g = new QButtonGroup(w);
      g->addButton(static_cast<QAbstractButton*>(cw));
    }

    // The control object with this id, if the dialog made one; a generic one otherwise.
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
    BindWidget(record.Handle, cw, dialogHandle, ct.Id);
    cw->installEventFilter(keys);

    const WORD id = static_cast<WORD>(ct.Id);
    const HWND controlHandle = record.Handle;
    auto notify = [dialogHandle, id, controlHandle](WORD code) {
      ::SendMessage(dialogHandle, WM_COMMAND, MAKEWPARAM(id, code), static_cast<LPARAM>(controlHandle));
    };
    if (auto* e = qobject_cast<QLineEdit*>(cw)) {
      QObject::connect(e, &QLineEdit::textChanged, e, [notify] { notify(EN_CHANGE); });
      if (!(ct.Style & ES_AUTOHSCROLL)) e->setValidator(new FitsWidthValidator(e));
    } else if (auto* c = qobject_cast<QComboBox*>(cw)) {
      QObject::connect(c, &QComboBox::activated, c, [notify] { notify(CBN_SELCHANGE); });
    } else if (auto* b = qobject_cast<QAbstractButton*>(cw)) {
      QObject::connect(b, &QAbstractButton::clicked, b, [notify] { notify(BN_CLICKED); });
    }
    impl.Controls.push_back(std::move(record));
    if (attached) attached->ControlAttached();
  }
  // A static's mnemonic names the control after it; the buddy lets Qt show
  // the underline (the key itself is handled by DialogKeys).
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

  if (!child) {
    QWidget* owner = parentWidget ? parentWidget->window() : nullptr;
    QRect area;
    if (owner) area = owner->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    QPoint at;
    if (t->Style & DS_CENTER) {
      QRect r = w->rect();
      r.moveCenter(area.center());
      at = r.topLeft();
    } else {
      at = area.topLeft() + QPoint(MulDiv(t->X, impl.BaseX, 4), MulDiv(t->Y, impl.BaseY, 8));
    }
    MoveOnScreen(w, at, owner);
  } else {
    w->move(0, 0);
  }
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
