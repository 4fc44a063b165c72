#include "platform/gui/messages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/sound/wave_out.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Qt hands a posted event to the main thread under a lock of its own, which
// ThreadSanitizer cannot see (Qt is built without it). Under it, the
// hand-over is declared, so that what a thread did before PostMessage counts
// as done before the handler runs.
#if defined(__SANITIZE_THREAD__)
void HandOver(void* event) { __tsan_release(event); }
void TakeOver(void* event) { __tsan_acquire(event); }
#else
void HandOver(void*) {}
void TakeOver(void*) {}
#endif

const QEvent::Type PostedMessageType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedMessage : QEvent {
  PostedMessage(HWND w, UINT m, WPARAM wp, LPARAM lp)
      : QEvent(PostedMessageType), Window(w), Msg(m), WParam(wp), LParam(lp) {}
  HWND Window;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

struct WindowEntry {
  MessageTarget* Target;
  bool TopLevel;
};

// Lives on the main thread; the only object PostMessage touches.
class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    TakeOver(e);
    if (e->type() != PostedMessageType) return QObject::event(e);
    auto* m = static_cast<PostedMessage*>(e);
    SendMessage(m->Window, m->Msg, m->WParam, m->LParam);
    return true;
  }
};

std::atomic<Dispatcher*> dispatcher{nullptr};

// Touched on the main thread only.
std::unordered_map<HWND, WindowEntry> windows;
std::vector<HWND> topLevelOrder;
HWND lastHandle = 0;

struct TimerKey {
  HWND Window;
  UINT_PTR Id;
  auto operator<=>(const TimerKey&) const = default;
};
struct Timer {
  UINT Period;
  unsigned long long Due;  // on the manual clock
  unsigned long long Order;
  std::unique_ptr<QTimer> QtTimer;  // null on the manual clock
};
std::map<TimerKey, Timer> timers;
unsigned long long timerOrder = 0;

struct ManualClockState {
  unsigned long long Now = 0;
};
ManualClockState* manualClock = nullptr;

Dispatcher* EnsureDispatcher() {
  Dispatcher* d = dispatcher.load();
  if (!d && QCoreApplication::instance()) {
    d = new Dispatcher;
    d->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { dispatcher.store(nullptr); });
    d->setParent(QCoreApplication::instance());
    dispatcher.store(d);
    // Wave output posts its reports to windows from its own thread.
    platform::SetWaveOutWindowPoster(&PostMessage);
  }
  return d;
}

void Deliver(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.Target->HandleMessage(msg, wParam, lParam);
}

}  // namespace

HWND CreateWindowHandle(MessageTarget& target, bool topLevel) {
  EnsureDispatcher();
  // Handles are not reused soon, so a late message for a closed window finds nothing.
  do {
    lastHandle = static_cast<HWND>(lastHandle + 1);
  } while (lastHandle == 0 || lastHandle == HWND_BROADCAST || windows.count(lastHandle));
  windows[lastHandle] = {&target, topLevel};
  if (topLevel) topLevelOrder.push_back(lastHandle);
  return lastHandle;
}

void DestroyWindowHandle(HWND window) {
  if (!windows.erase(window)) return;
  std::erase(topLevelOrder, window);
  for (auto it = timers.begin(); it != timers.end();) {
    it = it->first.Window == window ? timers.erase(it) : std::next(it);
  }
}

BOOL IsWindow(HWND window) { return windows.count(window) ? TRUE : FALSE; }

MessageTarget* WindowTarget(HWND window) {
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second.Target;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    const std::vector<HWND> all = topLevelOrder;  // handlers may create or destroy windows
    for (HWND w : all) Deliver(w, msg, wParam, lParam);
    return 0;
  }
  auto it = windows.find(window);
  return it == windows.end() ? 0 : it->second.Target->HandleMessage(msg, wParam, lParam);
}

BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dispatcher* d = dispatcher.load();
  if (!d || window == 0) return FALSE;
  auto* event = new PostedMessage(window, msg, wParam, lParam);
  HandOver(event);
  QCoreApplication::postEvent(d, event);
  return TRUE;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  if (!IsWindow(window) || timerProc != nullptr) return 0;
  if (elapse == 0) elapse = 1;
  Timer& t = timers[TimerKey{window, id}];
  t.Period = elapse;
  t.Order = ++timerOrder;
  if (manualClock) {
    t.QtTimer.reset();
    t.Due = manualClock->Now + elapse;
    return id;
  }
  if (!t.QtTimer) {
    t.QtTimer = std::make_unique<QTimer>();
    QObject::connect(t.QtTimer.get(), &QTimer::timeout, [window, id] { Deliver(window, WM_TIMER, id, 0); });
  }
  t.QtTimer->start(static_cast<int>(elapse));
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  auto it = timers.find(TimerKey{window, id});
  if (it == timers.end()) return FALSE;
  // A timer killed by its own WM_TIMER handler is deleted while its signal
  // is being emitted; QTimer allows that only through deleteLater.
  if (it->second.QtTimer) it->second.QtTimer.release()->deleteLater();
  timers.erase(it);
  return TRUE;
}

namespace platform {

ManualTimerClock::ManualTimerClock() { manualClock = new ManualClockState; }

ManualTimerClock::~ManualTimerClock() {
  for (auto it = timers.begin(); it != timers.end();) {
    it = it->second.QtTimer ? std::next(it) : timers.erase(it);
  }
  delete manualClock;
  manualClock = nullptr;
}

unsigned long long ManualTimerClock::Now() const { return manualClock->Now; }

void ManualTimerClock::Advance(unsigned ms) {
  const unsigned long long end = manualClock->Now + ms;
  for (;;) {
    auto next = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.QtTimer || it->second.Due > end) continue;
      if (next == timers.end() || std::tie(it->second.Due, it->second.Order) <
                                      std::tie(next->second.Due, next->second.Order)) {
        next = it;
      }
    }
    if (next == timers.end()) break;
    manualClock->Now = next->second.Due;
    next->second.Due += next->second.Period;
    const TimerKey key = next->first;
    Deliver(key.Window, WM_TIMER, key.Id, 0);
  }
  manualClock->Now = end;
}

void ProcessMessages(int ms) {
  if (ms <= 0) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace platform
