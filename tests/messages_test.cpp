#include "platform/gui/messages.h"
#include "platform/gui/response_table.h"
#include "platform/sound/wave_out.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Recorded {
  HWND window;
  UINT msg;
  WPARAM wParam;
};

class Recorder : public MessageTarget {
 public:
  explicit Recorder(std::vector<Recorded>& log, bool topLevel = true)
      : log_(log), handle(CreateWindowHandle(*this, topLevel)) {}
  ~Recorder() override { DestroyWindowHandle(handle); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM) override {
    log_.push_back({handle, msg, wParam});
    if (msg == WM_TIMER && killOnTick) KillTimer(handle, wParam);
    return 7;
  }
  std::vector<Recorded>& log_;
  HWND handle;
  bool killOnTick = false;
};

TEST(Messages, SendIsSynchronousAndBroadcastReachesTopLevelWindowsInOrder) {
  std::vector<Recorded> log;
  Recorder a(log), child(log, false), b(log);
  EXPECT_EQ(SendMessage(a.handle, WM_NULL, 1, 0), 7);
  EXPECT_EQ(SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, 2, 0), 0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].window, a.handle);
  EXPECT_EQ(log[2].window, b.handle);
  EXPECT_NE(a.handle, 0);
  EXPECT_NE(a.handle, HWND_BROADCAST);
}

TEST(Messages, PostedMessagesArriveInOrderFromAnyThreadAndNotAfterDestruction) {
  std::vector<Recorded> log;
  Recorder a(log);
  HWND gone;
  {
    Recorder b(log);
    gone = b.handle;
    EXPECT_TRUE(PostMessage(gone, WM_NULL, 99, 0));
  }
  std::thread t([&] {
    for (WPARAM i = 0; i < 100; ++i) PostMessage(a.handle, MM_WOM_DONE, i, 0);
  });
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
  SetTimer(a.handle, 1, 250, nullptr);
  SetTimer(a.handle, 2, 100, nullptr);
  clock.Advance(300);  // 2 at 100, 2 at 200, 1 at 250, 2 at 300
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].wParam, 1u);
  SetTimer(a.handle, 1, 1000, nullptr);  // replaces 250
  KillTimer(a.handle, 2);
  log.clear();
  clock.Advance(999);
  EXPECT_TRUE(log.empty());
  clock.Advance(1);
  EXPECT_EQ(log.size(), 1u);
  a.killOnTick = true;
  clock.Advance(5000);
  EXPECT_EQ(log.size(), 2u);  // killed by its own tick
}

TEST(Messages, RealTimerTicksAndCanBeKilledFromItsHandler) {
  std::vector<Recorded> log;
  Recorder a(log);
  a.killOnTick = true;
  SetTimer(a.handle, 5, 10, nullptr);
  platform::ProcessMessages(100);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, WM_TIMER);
  EXPECT_EQ(log[0].wParam, 5u);
}

class Table : public MessageTarget {
 public:
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    const ResponseEntry* e = Responses.Find(msg, w);
    return e ? e->Call(*this, w, l) : -1;
  }
  void CmStart() { calls.push_back(1); }
  void EvEdit() { calls.push_back(2); }
  void EvTimer(UINT id) { calls.push_back(100 + static_cast<int>(id)); }
  LRESULT EvDone(WPARAM w, LPARAM l) { return static_cast<LRESULT>(w + l); }
  std::vector<int> calls;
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
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(107, BN_CLICKED), 0), 0);
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(107, 1), 0), 0);  // accelerator
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(106, EN_CHANGE), 0), 0);
  EXPECT_EQ(t.HandleMessage(WM_COMMAND, MAKEWPARAM(106, 0x0100), 0), -1);  // another notice
  EXPECT_EQ(t.HandleMessage(WM_TIMER, 1, 0), 0);
  EXPECT_EQ(t.HandleMessage(MM_WOM_DONE, 3, 4), 7);
  EXPECT_EQ(t.calls, (std::vector<int>{1, 1, 2, 101}));
}

}  // namespace
