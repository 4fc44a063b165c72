#include "platform/gui/dialog_keys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "platform/gui/dialog.h"

namespace platform {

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

namespace {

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

// One key aimed at the dialog or one of its controls. A key press acts; a
// shortcut override only claims the key, so that no widget takes it first.
struct DialogKey {
  WindowImpl& Impl;
  HWND Dialog;
  int Index;  // the control the key is aimed at; -1 for the dialog itself
  const QKeyEvent* Event;
  int Key;
  Qt::KeyboardModifiers Mods;  // without the keypad's
  bool Act;
};

void Command(const DialogKey& key, WORD id, WORD code) {
  ::SendMessage(key.Dialog, WM_COMMAND, MAKEWPARAM(id, code), 0);
}

void Focus(const WindowImpl& impl, int index, Qt::FocusReason reason) {
  if (index >= 0 && impl.Controls[index].Widget) impl.Controls[index].Widget->setFocus(reason);
}

// Each Tab stop in template order; the auto radio buttons of a group make one stop.
std::vector<int> TabStops(const WindowImpl& impl) {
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
int StopTarget(const WindowImpl& impl, int index) {
  const ControlRecord& c = impl.Controls[index];
  if (!IsRadio(*c.Template)) return index;
  for (size_t i = index; i < impl.Controls.size(); ++i) {
    const ControlRecord& r = impl.Controls[i];
    if (!IsRadio(*r.Template) || r.Group != c.Group) break;
    if (auto* b = qobject_cast<QAbstractButton*>(r.Widget.data()); b && b->isChecked()) return static_cast<int>(i);
  }
  return index;
}

int StopOf(const WindowImpl& impl, const std::vector<int>& stops, int index) {
  for (size_t s = 0; s < stops.size(); ++s) {
    if (stops[s] == index) return static_cast<int>(s);
    const ControlRecord& a = impl.Controls[stops[s]];
    if (index >= 0 && IsRadio(*a.Template) && IsRadio(*impl.Controls[index].Template) &&
        a.Group == impl.Controls[index].Group)
      return static_cast<int>(s);
  }
  return -1;
}

// Arrows move the focus within the radio group and, as the old dialog
// manager did for automatic radio buttons, click the button they reach.
void MoveInRadioGroup(const WindowImpl& impl, int index, bool forward) {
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

// A label's mnemonic focuses the next control that can take the focus; a
// push button's clicks it; any other control's focuses it (and clicks a button).
void Mnemonic(const WindowImpl& impl, int index) {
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

// Each kind of key: true when the key is of that kind and the dialog takes it.

bool AcceleratorKey(const DialogKey& key) {
  const AccelEntry* a = MatchAccelerator(key.Impl.Accelerators, key.Event);
  if (!a) return false;
  if (key.Act) Command(key, a->Command, 1);
  return true;
}

// Tab and Shift+Tab go round the Tab stops, both ways.
bool TabKey(const DialogKey& key) {
  if (key.Key != Qt::Key_Tab && key.Key != Qt::Key_Backtab) return false;
  if (key.Mods & (Qt::ControlModifier | Qt::AltModifier)) return false;
  const std::vector<int> stops = TabStops(key.Impl);
  if (stops.empty() || !key.Act) return true;
  const bool back = key.Key == Qt::Key_Backtab || (key.Mods & Qt::ShiftModifier);
  const int n = static_cast<int>(stops.size());
  const int current = StopOf(key.Impl, stops, key.Index);
  const int next = current < 0 ? (back ? n - 1 : 0) : (current + (back ? n - 1 : 1)) % n;
  Focus(key.Impl, StopTarget(key.Impl, stops[next]), back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

bool RadioArrowKey(const DialogKey& key) {
  if (key.Index < 0 || !IsRadio(*key.Impl.Controls[key.Index].Template) || key.Mods != Qt::NoModifier) return false;
  const int k = key.Key;
  if (k != Qt::Key_Up && k != Qt::Key_Down && k != Qt::Key_Left && k != Qt::Key_Right) return false;
  if (key.Act) MoveInRadioGroup(key.Impl, key.Index, k == Qt::Key_Down || k == Qt::Key_Right);
  return true;
}

// Alt and a letter or digit: the next control after the focused one whose
// text has that mnemonic. A letter that no control has stays with the widget.
bool MnemonicKey(const DialogKey& key) {
  if (!(key.Mods & Qt::AltModifier) || (key.Mods & Qt::ControlModifier)) return false;
  if (key.Key < Qt::Key_0 || key.Key > Qt::Key_Z) return false;
  const QChar letter = QChar(key.Key).toUpper();
  const int n = static_cast<int>(key.Impl.Controls.size());
  for (int step = 1; step <= n; ++step) {
    const int i = ((key.Index < 0 ? -1 : key.Index) + step + n) % n;
    const ControlRecord& c = key.Impl.Controls[i];
    if (!c.Widget || !c.Template->Text || !c.Widget->isEnabled()) continue;
    if (MnemonicOf(QString::fromUtf8(c.Template->Text)) != letter) continue;
    if (key.Act) Mnemonic(key.Impl, i);
    return true;
  }
  return false;
}

// A focused push button is the default one; otherwise Enter is OK.
bool EnterKey(const DialogKey& key) {
  if (key.Mods != Qt::NoModifier || (key.Key != Qt::Key_Return && key.Key != Qt::Key_Enter)) return false;
  if (key.Act) {
    const bool button = key.Index >= 0 && IsPushButton(*key.Impl.Controls[key.Index].Template);
    const int id = button ? key.Impl.Controls[key.Index].Template->Id : IDOK;
    Command(key, static_cast<WORD>(id), BN_CLICKED);
  }
  return true;
}

bool EscapeKey(const DialogKey& key) {
  if (key.Mods != Qt::NoModifier || key.Key != Qt::Key_Escape) return false;
  if (key.Act) Command(key, IDCANCEL, BN_CLICKED);
  return true;
}

int IndexOf(const WindowImpl& impl, QObject* watched) {
  for (size_t i = 0; i < impl.Controls.size(); ++i)
    if (impl.Controls[i].Widget == watched) return static_cast<int>(i);
  return -1;
}

}  // namespace

namespace {

// A key typed just after a dialog closed can still be on its way to it: the
// window system sent it to the dialog's window before that went (Esc, then
// F1 at once). It belongs to the window the dialog leaves the focus to, its
// owner, as it would had the key come a moment later.
bool HandToOwner(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* owner = widget && widget->window()->parentWidget() ? widget->window()->parentWidget()->window() : nullptr;
  if (!owner || !owner->isVisible()) return false;
  QWidget* target = owner->focusWidget() ? owner->focusWidget() : owner;
  const auto* e = static_cast<QKeyEvent*>(event);
  QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(), e->nativeModifiers(),
                 e->text(), e->isAutoRepeat(), static_cast<quint16>(e->count()));
  QCoreApplication::sendEvent(target, &copy);
  return true;
}

}  // namespace

bool DialogKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyRelease)
    return false;
  auto* dialog = dynamic_cast<TDialog*>(WindowTarget(Dialog));
  if (!dialog || !dialog->Impl()) return HandToOwner(watched, event);
  if (event->type() == QEvent::KeyRelease) return false;
  auto* e = static_cast<QKeyEvent*>(event);
  WindowImpl& impl = *dialog->Impl();
  const DialogKey key{impl,     Dialog,   IndexOf(impl, watched), e, e->key(), e->modifiers() & ~Qt::KeypadModifier,
                      event->type() == QEvent::KeyPress};
  if (AcceleratorKey(key) || TabKey(key) || RadioArrowKey(key) || MnemonicKey(key) || EnterKey(key) || EscapeKey(key)) {
    e->accept();
    return true;
  }
  return false;
}

}  // namespace platform
