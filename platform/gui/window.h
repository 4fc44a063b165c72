#pragma once
// Window objects in the manner of the old class library: a TWindow is a
// message target with a handle, a parent, a response table and the set-up
// and clean-up hooks. The widgets beneath are Qt's, kept out of sight here.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/dialog_template.h"
#include "platform/gui/messages.h"
#include "platform/gui/response_table.h"

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;

constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

namespace platform {
struct WindowImpl;  // the Qt side; platform/gui/window_impl.h
}

// Position, size and style before the window exists; CW_USEDEFAULT leaves
// position or size to the system.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
struct TWindowAttr {
  DWORD Style = 0;
  int X = CW_USEDEFAULT, Y = CW_USEDEFAULT, W = CW_USEDEFAULT, H = CW_USEDEFAULT;
  int Id = 0;
  int AccelTable = 0;  // an accelerator table's resource id, 0 for none
};

class TWindow : public MessageTarget {
 public:
  explicit TWindow(TWindow* parent = nullptr);
  ~TWindow() override;
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  HWND GetHandle() const { return HWindow; }
  // Moves this window object under another parent (not its ownership).
  void SetParent(TWindow* parent);

  // Makes the window (and the windows of its children); false on failure.
  virtual bool Create();
  // Sends WM_DESTROY (which runs CleanupWindow) to this window and then to
  // its children, releases the handles and takes the widgets down.
  virtual void Destroy();
  // Called once the window and its controls exist, before it is first
  // shown; derived classes call the base first.
  virtual void SetupWindow();
  // Called on WM_DESTROY while the window and its controls still exist;
  // derived classes call the base last.
  virtual void CleanupWindow();
  // Whether the window may close; WM_CLOSE destroys it only when true.
  virtual bool CanClose() { return true; }

  // The class's own table first, then its base's.
  virtual const ResponseTable& GetResponseTable() const { return Responses; }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // What happens to a message no table takes.
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  void SetWindowText(const char* text);
  // Copies at most size - 1 characters and a terminator; returns the count copied.
  int GetWindowText(char* buffer, int size) const;
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  void Show(int cmdShow);
  bool IsWindowVisible() const;

  // Constructs T(this, args...) and keeps it for as long as this window
  // object lives: a dialog owns its control objects this way.
  template <class T, class... A>
  T* MakeChild(A&&... args) {
    auto child = std::make_unique<T>(this, std::forward<A>(args)...);
    T* raw = child.get();
    OwnedChildren.push_back(std::move(child));
    return raw;
  }
  // Takes ownership of a window object already built with this as parent.
  TWindow* AdoptChild(std::unique_ptr<TWindow> child);

  const std::vector<TWindow*>& GetChildren() const { return Children; }
  platform::WindowImpl* Impl() const { return WindowData.get(); }

  HWND HWindow = 0;
  TWindow* Parent = nullptr;
  TWindowAttr Attr;

  static const ResponseTable Responses;

 protected:
  // Set up by Create in derived classes; holds the widget.
  std::unique_ptr<platform::WindowImpl> WindowData;

 private:
  std::vector<TWindow*> Children;  // before OwnedChildren: alive while they are destroyed
  std::vector<std::unique_ptr<TWindow>> OwnedChildren;
};

// Free calls on handles, as the old desktop offered them.
BOOL SetWindowText(HWND window, const char* text);
int GetWindowText(HWND window, char* buffer, int size);
int GetWindowTextLength(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
// Sets the check mark only; raises no BN_CLICKED.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
HWND SetFocus(HWND window);  // returns the window that had the focus, or 0
HWND GetFocus();
int lstrcmpi(const char* a, const char* b);  // ASCII letters without regard to case

// Message boxes: a real modal box with the caption, text, icon and either
// an OK button (returns IDOK) or Yes and No (MB_YESNO; returns IDYES or
// IDNO, and Esc or closing the box answers No). MB_DEFBUTTON2 makes the
// second button the default one, which Enter presses.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// Help: HELP_INDEX (and HELP_CONTENTS) show the HTML manual `file` (a
// relative name is looked up in the current directory) from its top in a
// help window of its own. In the running program that window belongs to a
// process of its own (this program file started as the help viewer), so it
// stays open after the program ends, until the user closes it; a viewer that
// runs already (this user's, from any copy of the program) is raised and
// shows the file again instead of a second one; elsewhere
// (tests that build windows directly) it is a window of this process.
// FALSE when the file cannot be read or the viewer cannot be started.
// HELP_QUIT closes the help window this process opened.
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_CONTENTS = 0x0003;
BOOL WinHelp(HWND window, const char* file, UINT command, DWORD data);

namespace platform {

// The name screen readers announce for a control (for buttons that show
// only a sign).
void SetAccessibleName(HWND window, const char* name);

// While set, MessageBox shows nothing, hands caption and text to the
// observer and returns the box's default answer (IDOK, or for MB_YESNO
// IDYES, IDNO with MB_DEFBUTTON2). An empty function restores real boxes.
void SetMessageBoxObserverForTesting(std::function<void(const std::string& caption, const std::string& text)> observer);
// The same, with the observer's answer returned instead of the default one.
void SetMessageBoxAnswerForTesting(std::function<int(const std::string& caption, const std::string& text)> answer);

// The file the help window shows, empty when none is open.
std::string OpenHelpFileForTesting();

// Set by the program's start-up: help windows go to a viewer process.
void ShowHelpInOwnProcess(bool own);

// The viewer process's body. One viewer runs per user: when one is already
// running, it is handed `file` to show again at its index, and this returns
// 0 at once. Otherwise shows `file` in the help window titled `title` and
// runs until the user closes it, showing again whatever later viewers or
// WinHelp hand it. Returns the exit code (1 when the file cannot be read).
int RunHelpViewer(const std::string& file, const std::string& title);

}  // namespace platform
