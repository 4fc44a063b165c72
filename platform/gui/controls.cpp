/*
 * Control objects keep no text or rows of their own: each call goes through HWindow to the live
 * control and returns its answer. HWindow is zero until the dialog builds its window and attaches
 * the object, so fill controls after that, for instance in SetupWindow. The combo box methods test
 * for this themselves; the text methods pass the handle on as it is.
 */
#include "platform/gui/controls.h"

#include <QLineEdit>

#include "platform/gui/window_impl.h"

TControl::TControl(TWindow* parent, int id) : TWindow(parent) { Attr.Id = id; }

LRESULT TControl::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    CleanupWindow();
    return 0;
  }
  return platform::DefaultWindowProc(HWindow, msg, wParam, lParam);
}

TEdit::TEdit(TWindow* parent, int id, int textLen) : TControl(parent, id), TextLen(textLen) {}

void TEdit::ControlAttached() {
  // TextLen counts the terminating null, so 21 admits 20 characters; 0 skips the call. This waits
  // for attachment because the constructor has no widget to limit.
  if (auto* e = qobject_cast<QLineEdit*>(platform::WidgetOf(HWindow)); e && TextLen > 0) e->setMaxLength(TextLen - 1);
}

void TEdit::SetText(const char* text) { ::SetWindowText(HWindow, text); }
int TEdit::GetText(char* buffer, int size) const { return ::GetWindowText(HWindow, buffer, size); }
int TEdit::GetTextLen() const { return ::GetWindowTextLength(HWindow); }

// The length is ignored, so no limit is applied.
TComboBox::TComboBox(TWindow* parent, int id, int) : TControl(parent, id) {}

int TComboBox::AddString(const char* text) {
  if (!HWindow) return CB_ERR;
  return static_cast<int>(::SendMessage(HWindow, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int TComboBox::InsertString(const char* text, int index) {
  if (!HWindow) return CB_ERR;
  return static_cast<int>(
      ::SendMessage(HWindow, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int TComboBox::DeleteString(int index) {
  if (!HWindow) return CB_ERR;
  return static_cast<int>(::SendMessage(HWindow, CB_DELETESTRING, static_cast<WPARAM>(index), 0));
}

int TComboBox::SetSelIndex(int index) {
  if (!HWindow) return CB_ERR;
  // Every negative index, -1 or -7 alike, is sent as 0xFFFF to clear the selection.
  return static_cast<int>(::SendMessage(HWindow, CB_SETCURSEL, static_cast<WPARAM>(index < 0 ? 0xFFFF : index), 0));
}

int TComboBox::GetSelIndex() const {
  if (!HWindow) return CB_ERR;
  return static_cast<int>(::SendMessage(HWindow, CB_GETCURSEL, 0, 0));
}

int TComboBox::GetCount() const {
  // Zero, not CB_ERR, so a loop over the rows simply does nothing.
  if (!HWindow) return 0;
  return static_cast<int>(::SendMessage(HWindow, CB_GETCOUNT, 0, 0));
}

TStatic::TStatic(TWindow* parent, int id, int) : TControl(parent, id) {}

void TStatic::SetText(const char* text) { ::SetWindowText(HWindow, text); }
int TStatic::GetText(char* buffer, int size) const { return ::GetWindowText(HWindow, buffer, size); }
