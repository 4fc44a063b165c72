#pragma once
// Private to platform/gui: the dialog manager's keyboard handling, and the
// questions about a control's template that the dialog builder shares.
#include <QObject>
#include <QString>

#include "platform/gui/window_impl.h"

namespace platform {

inline DWORD ButtonKind(const ControlTemplate& t) { return t.Style & BS_TYPEMASK; }
inline bool IsGroupBox(const ControlTemplate& t) {
  return t.Class == ControlClass::Button && ButtonKind(t) == BS_GROUPBOX;
}
inline bool IsRadio(const ControlTemplate& t) {
  return t.Class == ControlClass::Button && (ButtonKind(t) == BS_AUTORADIOBUTTON || ButtonKind(t) == BS_RADIOBUTTON);
}
inline bool IsPushButton(const ControlTemplate& t) {
  return t.Class == ControlClass::Button && (ButtonKind(t) == BS_PUSHBUTTON || ButtonKind(t) == BS_DEFPUSHBUTTON);
}
// Statics and group boxes never take the focus; their mnemonics act on the next control.
inline bool IsLabel(const ControlTemplate& t) { return t.Class == ControlClass::Static || IsGroupBox(t); }

inline bool CanTakeFocus(const ControlRecord& c) {
  return c.Widget && !IsLabel(*c.Template) && c.Widget->isEnabled() && !c.Widget->isHidden();
}

// The letter after the first single "&", upper case; null when there is none.
QChar MnemonicOf(const QString& text);

// The dialog manager: accelerators first, then Tab, arrows in a radio
// group, mnemonics, Enter and Esc. Installed on the dialog and every control.
class DialogKeys : public QObject {
 public:
  DialogKeys(QObject* parent, HWND dialog) : QObject(parent), Dialog(dialog) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HWND Dialog;
};

}  // namespace platform
