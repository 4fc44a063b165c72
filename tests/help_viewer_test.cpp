// The help window lives in a process of its own, so that it stays open
// after the program that opened it has ended.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/window.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-help");
    ASSERT_FALSE(Root.empty());
    Manual = Root + "/qeltone.hlp";
    testfiles::WriteFile(Manual, "<html><head><title>Manual</title></head><body><h1>Index</h1></body></html>");
    Marker = Root + "/marker";
    // The viewer's socket lies in the runtime directory: one of the test's own.
    Runtime = Root + "/runtime";
    fs::create_directories(Runtime);
    fs::permissions(Runtime, fs::perms::owner_all);
    Folder.Set("XDG_RUNTIME_DIR", Runtime);
  }
  void TearDown() override {
    for (pid_t pid : Viewers) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    unsetenv("QELTONE_TEST_MARKER");
    platform::ShowHelpInOwnProcess(false);
  }

  // The program file started as the help viewer, as WinHelp starts it.
  pid_t StartViewer() {
    const char* build = std::getenv("QELTONE_BUILD_DIR");
    EXPECT_NE(build, nullptr);
    if (!build) return -1;
    const std::string program = std::string(build) + "/qeltoner.exe";
    const std::vector<std::string> own = {"QELTONE_HELP_VIEWER=" + Manual, "QELTONE_TEST_MARKER=" + Marker,
                                          "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + Root + "/config",
                                          "XDG_RUNTIME_DIR=" + Runtime};
    // getenv finds the first of two equal names: drop the inherited ones that ours replace.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& o : own) replaced = replaced || o.compare(0, name.size(), name) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, testchild::DefaultSignals().Get(), argv, envp.data()), 0);
    if (pid > 0) Viewers.push_back(pid);
    return pid;
  }

  // Waits for the viewer to end by itself; its exit status, or -1 after 10 s.
  int WaitForExit(pid_t pid) {
    const auto status = testchild::WaitUpTo(pid, 10s, 50ms);
    if (status) std::erase(Viewers, pid);
    return testchild::ExitCode(status);
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The marker's text once it holds `what`, or what it holds after 10 s.
  std::string WaitForMarker(const std::string& what) const {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text = testfiles::ReadFile(Marker);
      if (text.find(what) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return text;
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root, Manual, Marker, Runtime;
  std::vector<pid_t> Viewers;
};

TEST_F(HelpViewerTest, WinHelpStartsTheViewerAsAProcessOfItsOwn) {
  platform::ShowHelpInOwnProcess(true);
  setenv("QELTONE_TEST_MARKER", Marker.c_str(), 1);
  EXPECT_EQ(WinHelp(0, (Root + "/missing.hlp").c_str(), HELP_INDEX, 0), FALSE);
  ASSERT_EQ(WinHelp(0, Manual.c_str(), HELP_INDEX, 0), TRUE);
  // This test program stands in for the program file here: started as the
  // viewer, it notes what it was asked to show.
  EXPECT_NE(WaitForMarker("viewer").find("viewer " + Manual), std::string::npos);
  EXPECT_EQ(platform::OpenHelpFileForTesting(), "") << "no help window of this process";
}

TEST_F(HelpViewerTest, TheProgramStartedAsViewerShowsTheManualUntilClosed) {
  const pid_t pid = StartViewer();
  ASSERT_GT(pid, 0);
  const std::string text = WaitForMarker("help window");
  EXPECT_NE(text.find("help " + Manual), std::string::npos) << text;
  EXPECT_NE(text.find("help window Qel Tone Generator Help with icon"), std::string::npos) << text;
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the viewer runs until its window is closed";
  EXPECT_EQ(testfiles::ReadFile(Marker).find("shown"), std::string::npos) << "no tone dialog";
  EXPECT_FALSE(fs::exists(Root + "/config/qeltone/tone.ini")) << "the viewer keeps no settings";
}

// Two Help presses: the second finds the viewer of the first, which shows
// the manual again, and no second window appears.
TEST_F(HelpViewerTest, ASecondHelpRaisesTheViewerThatRuns) {
  const pid_t first = StartViewer();
  ASSERT_GT(first, 0);
  ASSERT_NE(WaitForMarker("help window").find("help window"), std::string::npos);

  // A second viewer, as a Help in another copy of the program starts it, hands over and ends.
  const pid_t second = StartViewer();
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitForExit(second), 0);
  EXPECT_NE(WaitForMarker("help handed over").find("help handed over"), std::string::npos);

  // WinHelp itself reaches the viewer without starting a process.
  platform::ShowHelpInOwnProcess(true);
  setenv("QELTONE_TEST_MARKER", Marker.c_str(), 1);
  EXPECT_EQ(WinHelp(0, Manual.c_str(), HELP_INDEX, 0), TRUE);
  const std::string text = testfiles::ReadFile(Marker);
  EXPECT_EQ(Count(text, "help again " + Manual), 2) << text;
  EXPECT_EQ(Count(text, "help window"), 1) << "one window: " << text;
  EXPECT_EQ(text.find("viewer "), std::string::npos) << "no viewer process was started: " << text;
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first viewer still runs";

  // A viewer that died leaves its socket behind; the next one takes over.
  kill(first, SIGKILL);
  waitpid(first, &status, 0);
  std::erase(Viewers, first);
  EXPECT_EQ(WinHelp(0, Manual.c_str(), HELP_INDEX, 0), TRUE);
  EXPECT_NE(WaitForMarker("viewer ").find("viewer " + Manual), std::string::npos) << "a new viewer is started";
}

// The viewer answers its own user only. A child that is another user to the
// viewer (its effective uid), yet may still reach the socket (a root file
// system uid), is let in and sent away without an answer.
TEST_F(HelpViewerTest, AnotherUsersRequestGetsNoAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const pid_t viewer = StartViewer();
  ASSERT_GT(viewer, 0);
  ASSERT_NE(WaitForMarker("help window").find("help window"), std::string::npos);

  const std::string socketPath = Runtime + "/qeltone/help-viewer";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  const std::string request = Manual + "\n";
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (seteuid(65534) != 0) _exit(3);
    setfsuid(0);
    // The viewer listens just after it shows its window.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int tries = 0;
    while (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && ++tries < 200)
      usleep(25000);
    if (fd < 0 || tries == 200) _exit(2);
    // The viewer may close the connection before the request is sent: sent away all the same.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 2);
    pollfd ready{fd, POLLIN, 0};
    char answer[16];
    if (poll(&ready, 1, 5000) != 1) _exit(1);
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);  // a reset: closed with the request unread
  }
  EXPECT_EQ(WaitForExit(other), 0) << "0: closed unanswered, 1: answered or left open, 2: not reached";
  EXPECT_EQ(testfiles::ReadFile(Marker).find("help again"), std::string::npos) << testfiles::ReadFile(Marker);

  // The viewer still serves its own user.
  platform::ShowHelpInOwnProcess(true);
  setenv("QELTONE_TEST_MARKER", Marker.c_str(), 1);
  EXPECT_EQ(WinHelp(0, Manual.c_str(), HELP_INDEX, 0), TRUE);
  EXPECT_NE(testfiles::ReadFile(Marker).find("help again " + Manual), std::string::npos);
  EXPECT_EQ(testfiles::ReadFile(Marker).find("viewer "), std::string::npos) << "no new viewer";
}

}  // namespace
