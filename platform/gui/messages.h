#pragma once
// Windows as message targets with small integer handles, the two ways of
// delivering a message, and per-window timers. Runs on Qt's event loop, but
// nothing of Qt shows here.
#include "platform/core/types.h"

constexpr HWND HWND_BROADCAST = 0xFFFF;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_DDE_INITIATE = 0x03E0;
constexpr UINT WM_DDE_TERMINATE = 0x03E1;
constexpr UINT WM_DDE_ACK = 0x03E4;
constexpr UINT WM_DDE_EXECUTE = 0x03E8;

// Notification codes, the high word of WM_COMMAND's wParam; the low word is the control id.
constexpr WORD BN_CLICKED = 0;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD EN_CHANGE = 0x0300;

// Anything that has a window handle receives its messages here.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Gives the target a handle (never 0 or HWND_BROADCAST). Top-level windows
// are the ones a broadcast reaches. Needs the Qt application object.
HWND CreateWindowHandle(MessageTarget& target, bool topLevel);
// Messages still queued for the handle are dropped; its timers are killed.
void DestroyWindowHandle(HWND window);
BOOL IsWindow(HWND window);
MessageTarget* WindowTarget(HWND window);

// Delivered before it returns. HWND_BROADCAST reaches every top-level
// window in creation order and returns 0.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Queued for the event loop; the one entry that is safe from any thread.
BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
// WM_TIMER with wParam = id reaches the window every `elapse` ms; setting
// the same id again replaces its period. Only window timers exist here, so
// timerProc must be null.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc);
BOOL KillTimer(HWND window, UINT_PTR id);

namespace platform {

// While one exists, timers set from then on count virtual time that only
// Advance moves, so that a test can check minutes of timing at once.
class ManualTimerClock {
 public:
  ManualTimerClock();
  ~ManualTimerClock();
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;
  // Fires every timer that falls due up to now + ms, in time order.
  void Advance(unsigned ms);
  unsigned long long Now() const;
};

// Runs the event loop for about ms milliseconds (0: only what is pending).
void ProcessMessages(int ms = 0);

}  // namespace platform
