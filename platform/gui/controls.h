#pragma once
// Control objects attached to a dialog template's controls by id when the
// dialog's window is created. Notices go to the dialog as WM_COMMAND with
// the id in the low word and the notice code in the high word.
#include "platform/gui/window.h"

class TControl : public TWindow {
 public:
  TControl(TWindow* parent, int id);
  int GetId() const { return Attr.Id; }
  // Controls come from the dialog's template: true once attached.
  bool Create() override { return HWindow != 0; }
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Called by the dialog when it attaches this object to its control.
  virtual void ControlAttached() {}
};

// An edit box. SetText raises EN_CHANGE before it returns, and only when the
// text changes; every edit by the user raises it too.
class TEdit : public TControl {
 public:
  // textLen 0: no limit of our own, the control's maximum applies;
  // otherwise at most textLen - 1 characters.
  TEdit(TWindow* parent, int id, int textLen);
  void SetText(const char* text);
  int GetText(char* buffer, int size) const;  // cut to size - 1
  int GetTextLen() const;
  void ControlAttached() override;  // applies the limit

 private:
  int TextLen;
};

// A drop-down list. A selection set here raises no CBN_SELCHANGE; a row
// the user picks does.
class TComboBox : public TControl {
 public:
  TComboBox(TWindow* parent, int id, int textLen);
  int AddString(const char* text);  // appends; returns the row's index
  int InsertString(const char* text, int index);  // before row `index`; returns it, or CB_ERR
  int DeleteString(int index);  // returns the rows left, or CB_ERR; a deleted choice leaves none
  // An index that names no row leaves none selected; returns the index, or CB_ERR then.
  int SetSelIndex(int index);
  int GetSelIndex() const;  // -1 when none is selected
  int GetCount() const;
};

// A static text; "\n" in the text starts a second line.
class TStatic : public TControl {
 public:
  TStatic(TWindow* parent, int id, int textLen);
  void SetText(const char* text);
  int GetText(char* buffer, int size) const;
};
