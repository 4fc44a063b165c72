/*
 * Checks the platform's messages, timers and response tables directly, with no dialog in between.
 * Recorder owns a window handle and writes what reaches it to a log belonging to the test;
 * recorders that share a log show the order across windows. A sent message is handled inside the
 * call, while posted ones and real ticks wait for platform::ProcessMessages, and a
 * ManualTimerClock delivers its ticks from Advance. Table needs neither handle nor loop: its test
 * calls HandleMessage itself and looks at the result and the calls noted.
 */
#include "platform/gui/messages.h"
#include "platform/gui/response_table.h"
#include "platform/sound/wave_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Recorded {
  HWND Window;
  UINT Msg;
  WPARAM wParam;
};

// The log is held by reference and must outlive the recorder, so tests declare it first. The
// handle lives exactly as long as the object, and messages still queued for it are dropped with
// it.
class Recorder : public MessageTarget {
 public:
  explicit Recorder(std::vector<Recorded>& log, bool topLevel = true)
      : Log(log), Handle(CreateWindowHandle(*this, topLevel)) {}
  ~Recorder() override { DestroyWindowHandle(Handle); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM) override {
    Log.push_back({Handle, msg, wParam});
    // wParam of a tick is the timer's id, so the recorder stops just the timer that fired.
    if (msg == WM_TIMER && KillOnTick) KillTimer(Handle, wParam);
    // An answer unlike the usual 0, so that a test can see SendMessage hand it back.
    return 7;
  }
  // Stands before Handle so that it is already bound when CreateWindowHandle receives this object.
  std::vector<Recorded>& Log;
  HWND Handle;
  bool KillOnTick = false;
};

TEST(Messages, SendIsSynchronousAndBroadcastReachesTopLevelWindowsInOrder) {
  std::vector<Recorded> log;
  // The child sits between the two top-level windows and must be passed over: one sent message and
  // two broadcast ones make the three entries.
  Recorder a(log), child(log, false), b(log);
  EXPECT_EQ(SendMessage(a.Handle, WM_NULL, 1, 0), 7);
  EXPECT_EQ(SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, 2, 0), 0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].Window, a.Handle);
  EXPECT_EQ(log[2].Window, b.Handle);
  EXPECT_NE(a.Handle, 0);
  EXPECT_NE(a.Handle, HWND_BROADCAST);
}

TEST(Messages, PostedMessagesArriveInOrderFromAnyThreadAndNotAfterDestruction) {
  std::vector<Recorded> log;
  Recorder a(log);
  HWND gone;
  {
    Recorder b(log);
    gone = b.Handle;
    // Accepted while b lives, yet it must vanish with b; delivered, it would be a 101st entry.
    EXPECT_TRUE(PostMessage(gone, WM_NULL, 99, 0));
  }
  std::thread t([&] {
    for (WPARAM i = 0; i < 100; ++i) PostMessage(a.Handle, MM_WOM_DONE, i, 0);
  });
  // Joining first means that all 100 messages are queued before the log is looked at.
  t.join();
  EXPECT_TRUE(log.empty());  // nothing is delivered before the loop runs
  platform::ProcessMessages();
  ASSERT_EQ(log.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(log[i].wParam, i);
  EXPECT_FALSE(IsWindow(gone));
}

TEST(Messages, ManualClockFiresTimersInTimeOrderAndResettingReplacesThePeriod) {
  platform::ManualTimerClock clock;
  std::vector<Recorded> log;
  Recorder a(log);
  SetTimer(a.Handle, 1, 250, nullptr);
  SetTimer(a.Handle, 2, 100, nullptr);
  clock.Advance(300);  // 2 at 100, 2 at 200, 1 at 250, 2 at 300
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].wParam, 1u);
  // The new period counts from now, at 300, so the next tick is due at 1300: nothing after 999 ms,
  // one after 1000.
  SetTimer(a.Handle, 1, 1000, nullptr);  // replaces 250
  KillTimer(a.Handle, 2);
  log.clear();
  clock.Advance(999);
  EXPECT_TRUE(log.empty());
  clock.Advance(1);
  EXPECT_EQ(log.size(), 1u);
  a.KillOnTick = true;
  // Five periods pass, but the first tick kills the timer, so only one entry is added.
  clock.Advance(5000);
  EXPECT_EQ(log.size(), 2u);  // killed by its own tick
}

// Runs the event loop until `done`, at most 10 s.
bool LoopUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the time, so one met in the last round still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::ProcessMessages(5);
  }
  return true;
}

// Real timers, waited for rather than counted over a span of time, which a
// loaded machine stretches: each tick carries its own id to its own window,
// and a killed timer ticks no more, whether its own handler killed it or
// the program did later, however late the loop runs again.
TEST(Messages, RealTimersTickWithTheirIdsUntilKilledFromTheHandlerOrOutside) {
  std::vector<Recorded> log;
  Recorder once(log), repeating(log);
  once.KillOnTick = true;
  ASSERT_EQ(SetTimer(once.Handle, 5, 10, nullptr), 5u);
  ASSERT_EQ(SetTimer(repeating.Handle, 6, 10, nullptr), 6u);
  auto ticks = [&log](HWND window) {
    return std::count_if(log.begin(), log.end(), [window](const Recorded& r) { return r.Window == window; });
  };
  ASSERT_TRUE(LoopUntil([&] { return ticks(once.Handle) >= 1 && ticks(repeating.Handle) >= 3; }))
      << "no tick of a 10 ms timer within 10 s: " << ticks(once.Handle) << " and " << ticks(repeating.Handle);
  for (const Recorded& r : log) {
    EXPECT_EQ(r.Msg, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(r.wParam, r.Window == once.Handle ? 5u : 6u);
  }
  EXPECT_EQ(KillTimer(once.Handle, 5), FALSE) << "killed by its own tick";

  EXPECT_EQ(KillTimer(repeating.Handle, 6), TRUE);
  // Taken after the kill with no loop run in between, so any later entry must come from the killed
  // timer.
  const std::size_t seen = log.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a period and more falls due meanwhile
  platform::ProcessMessages(50);
  EXPECT_EQ(log.size(), seen) << "a killed timer ticked";
  EXPECT_EQ(ticks(once.Handle), 1);
}

// Answers -1 when no entry matches, which differs from the 0 that a handler without a result
// gives. The handlers note distinct numbers in Calls, timers as 100 plus their id, so the list
// shows which ran and in what order.
class Table : public MessageTarget {
 public:
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    const ResponseEntry* e = Responses.Find(msg, w);
    return e ? e->Call(*this, w, l) : -1;
  }
  void CmStart() { Calls.push_back(1); }
  void EvEdit() { Calls.push_back(2); }
  void EvTimer(UINT id) { Calls.push_back(100 + static_cast<int>(id)); }
  LRESULT EvDone(WPARAM w, LPARAM l) { return static_cast<LRESULT>(w + l); }
  std::vector<int> Calls;
  static const ResponseEntry Entries[];
  static const ResponseTable Responses;
};
const ResponseEntry Table::Entries[] = {
    EvCommand<&Table::CmStart>(107),
    EvNotify<&Table::EvEdit>(106, EN_CHANGE),
    EvMessage<&Table::EvTimer>(WM_TIMER),
    EvMessage<&Table::EvDone>(MM_WOM_DONE),
};
const ResponseTable Table::Responses{nullptr, Table::Entries};

TEST(ResponseTables, BindCommandsNotificationsAndMessages) {
  Table t;
  // A command matches whatever the high word holds, 0 for a click or 1 for an accelerator, while a
  // notification must match its code too.
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(107, BN_CLICKED), 0), 0);
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(107, 1), 0), 0);  // accelerator
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(106, EN_CHANGE), 0), 0);
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(106, 0x0100), 0), -1);  // another notice
  EXPECT_EQ(t.HandleMessage(WM_TIMER, 1, 0), 0);
  // EvDone returns a value of its own, 3 + 4, and it must come through unchanged; it adds nothing
  // to Calls.
  EXPECT_EQ(t.HandleMessage(MM_WOM_DONE, 3, 4), 7);
  EXPECT_EQ(t.Calls, (std::vector<int>{1, 1, 2, 101}));
}

}  // namespace
