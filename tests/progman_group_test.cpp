// The client side of the launcher conversation, against fake servers that
// record what reaches them, and the global atoms it rests on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "install/progman_group.h"
#include "platform/core/atoms.h"
#include "platform/core/global_memory.h"
#include "platform/gui/messages.h"

namespace {

// A raw literal, so the quotes and backslashes are the very characters expected on the wire. The
// two bracketed commands travel as one string of 78 characters.
const std::string CommandText =
    R"([CreateGroup("Qelsonic",1)][AddItem("\qeltone\qeltoner.exe","Tone Generator")])";

// A failed lookup gives an empty string, so a dead atom can be compared like a live one. The
// buffer holds the longest name the atom tests accept, 255 characters and the closing zero.
std::string AtomName(ATOM atom) {
  char name[256];
  return GlobalGetAtomName(atom, name, sizeof name) ? name : "";
}

// The tone dialog's share: a window whose WM_DDE_ACK handler keeps the
// sender, as EvDdeAck does. A child window, so broadcasts pass it by.
struct FakeDialog : MessageTarget {
  FakeDialog() : Window(CreateWindowHandle(*this, false)) {}
  ~FakeDialog() override { DestroyWindowHandle(Window); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM) override {
    // Each acknowledgement overwrites the one before, which is why the last server to answer is
    // the one left here. It stays 0 when nobody answers.
    if (msg == WM_DDE_ACK) ProgmanWindow = static_cast<HWND>(wParam);
    return 0;
  }
  HWND Window;
  HWND ProgmanWindow = 0;
};

// What one WM_DDE_EXECUTE brought, copied on arrival because the handler frees the block before it
// returns.
struct Execute {
  HWND Client;
  WORD Low;
  DWORD BlockSize;
  std::string BlockBytes;
  // True when "PROGMAN" could no longer be found as the message was handled, so the client had
  // dropped its atoms before the posted execute was delivered.
  bool AtomsGoneOnArrival;
};

// A top-level window that answers initiates (or not) and keeps what the
// execute message brought.
struct FakeServer : MessageTarget {
  explicit FakeServer(bool answering) : Answers(answering), Window(CreateWindowHandle(*this, true)) {}
  ~FakeServer() override { DestroyWindowHandle(Window); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_DDE_INITIATE) {
      // The names are read while the message is being handled, since the client deletes its atoms
      // afterwards and the numbers alone would then say nothing.
      Initiates.push_back({AtomName(LOWORD(lParam)), AtomName(HIWORD(lParam))});
      Initiator = static_cast<HWND>(wParam);
      // Sent, not posted, so the dialog has stored this window before the initiate returns to the
      // client.
      if (Answers) SendMessage(static_cast<HWND>(wParam), WM_DDE_ACK, Window, 0);
    } else if (msg == WM_DDE_EXECUTE) {
      const HGLOBAL block = HIWORD(lParam);
      const DWORD size = GlobalSize(block);
      const char* text = static_cast<const char*>(GlobalLock(block));
      // Built from the block's size, not up to the first zero, so the terminator and any surplus
      // bytes show in the comparison.
      Executes.push_back({static_cast<HWND>(wParam), LOWORD(lParam), size,
                          text ? std::string(text, size) : std::string(), GlobalFindAtom("PROGMAN") == 0});
      GlobalUnlock(block);
      // The receiver releases the block here; the client's handle is of no use after delivery.
      GlobalFree(block);
    }
    return 0;
  }
  bool Answers;
  HWND Window;
  HWND Initiator = 0;
  std::vector<std::vector<std::string>> Initiates;
  std::vector<Execute> Executes;
};

TEST(ProgmanGroup, PostsOneExecuteWithTheCommandTextToTheServer) {
  FakeDialog dialog;
  FakeServer server(true);
  RegisterProgmanGroup(dialog.Window, dialog.ProgmanWindow);
  EXPECT_EQ(dialog.ProgmanWindow, server.Window);
  ASSERT_EQ(server.Initiates.size(), 1u);
  EXPECT_EQ(server.Initiator, dialog.Window);
  EXPECT_EQ(server.Initiates[0], (std::vector<std::string>{"PROGMAN", "PROGMAN"}));
  EXPECT_TRUE(server.Executes.empty()) << "the execute is posted, not sent";

  platform::ProcessMessages();
  ASSERT_EQ(server.Executes.size(), 1u);
  const Execute& e = server.Executes[0];
  EXPECT_EQ(e.Client, dialog.Window);
  EXPECT_EQ(e.Low, 0);
  // 78 characters and the terminating zero make a block of 79 bytes.
  EXPECT_EQ(e.BlockSize, CommandText.size() + 1);
  EXPECT_EQ(e.BlockBytes, CommandText + '\0');
  EXPECT_TRUE(e.AtomsGoneOnArrival);
}

TEST(ProgmanGroup, OnlyTheLastServerThatAnsweredGetsTheExecute) {
  FakeDialog dialog;
  // The two answering servers stand apart, with a silent one between and one behind, so neither
  // being first nor being the newest window is enough to get the execute.
  FakeServer first(true), silent(false), last(true), after(false);
  RegisterProgmanGroup(dialog.Window, dialog.ProgmanWindow);
  platform::ProcessMessages();
  for (const FakeServer* s : {&first, &silent, &last, &after}) EXPECT_EQ(s->Initiates.size(), 1u);
  EXPECT_TRUE(first.Executes.empty());
  EXPECT_TRUE(silent.Executes.empty());
  EXPECT_TRUE(after.Executes.empty());
  EXPECT_EQ(last.Executes.size(), 1u);
}

TEST(ProgmanGroup, NoServerMeansNothingAllocatedOrPosted) {
  FakeDialog dialog;
  FakeServer listener(false);
  // Block handles are handed out in rising order, so a block allocated in
  // between would show as a gap.
  const HGLOBAL before = GlobalAlloc(GMEM_MOVEABLE, 1);
  RegisterProgmanGroup(dialog.Window, dialog.ProgmanWindow);
  platform::ProcessMessages();
  const HGLOBAL after = GlobalAlloc(GMEM_MOVEABLE, 1);
  EXPECT_EQ(after, static_cast<HGLOBAL>(before + 1));
  GlobalFree(before);
  GlobalFree(after);
  EXPECT_EQ(dialog.ProgmanWindow, 0);
  EXPECT_EQ(listener.Initiates.size(), 1u);
  EXPECT_TRUE(listener.Executes.empty());
  EXPECT_EQ(GlobalFindAtom("PROGMAN"), 0);
}

TEST(ProgmanGroup, ReleasesExactlyTheAtomsItAdded) {
  // One reference of the test's own, in another case. Too many deletes by the client would make
  // the name vanish early, and too few would leave it findable after the single delete below.
  const ATOM held = GlobalAddAtom("progman");
  FakeDialog dialog;
  FakeServer server(true);
  RegisterProgmanGroup(dialog.Window, dialog.ProgmanWindow);
  platform::ProcessMessages();
  EXPECT_EQ(AtomName(held), "progman");
  EXPECT_EQ(GlobalDeleteAtom(held), 0);
  EXPECT_EQ(GlobalFindAtom("PROGMAN"), 0);
}

TEST(GlobalAtoms, AreCountedAndMatchedWithoutRegardToCase) {
  const ATOM a = GlobalAddAtom("Qelsonic Test");
  // String atoms start at 0xC000; the values below are integer atoms.
  ASSERT_GE(a, 0xC000);
  EXPECT_EQ(GlobalAddAtom("QELSONIC test"), a);
  EXPECT_EQ(GlobalFindAtom("qelsonic TEST"), a);
  EXPECT_EQ(AtomName(a), "Qelsonic Test") << "the first spelling is kept";
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtom("Qelsonic Test"), a) << "one reference left";
  EXPECT_EQ(GlobalDeleteAtom(a), 0);
  EXPECT_EQ(GlobalFindAtom("Qelsonic Test"), 0);
  // Zero means success, so a failed delete hands back the atom itself.
  EXPECT_EQ(GlobalDeleteAtom(a), a) << "deleting a gone atom fails";
  EXPECT_EQ(AtomName(a), "");
}

TEST(GlobalAtoms, RefuseBadNamesAndCutLongCopies) {
  EXPECT_EQ(GlobalAddAtom(""), 0);
  EXPECT_EQ(GlobalAddAtom(std::string(256, 'x').c_str()), 0);
  const ATOM a = GlobalAddAtom(std::string(255, 'y').c_str());
  ASSERT_NE(a, 0);
  char small[4];
  // Four bytes take three characters and the closing zero, and the count returned leaves out the
  // zero.
  EXPECT_EQ(GlobalGetAtomName(a, small, sizeof small), 3u);
  EXPECT_STREQ(small, "yyy");
  EXPECT_EQ(GlobalGetAtomName(a, small, 0), 0u);
  EXPECT_EQ(GlobalGetAtomName(0x1234, small, sizeof small), 0u);
  GlobalDeleteAtom(a);
}

}  // namespace
