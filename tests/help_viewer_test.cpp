// The help window lives in a process of its own, so that it stays open
// after the program that opened it has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/window.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testfiles::MakeTempDir("qeltone-help");
    ASSERT_FALSE(root.empty());
    manual = root + "/qeltone.hlp";
    testfiles::WriteFile(manual, "<html><head><title>Manual</title></head><body><h1>Index</h1></body></html>");
    marker = root + "/marker";
  }
  void TearDown() override {
    unsetenv("QELTONE_TEST_MARKER");
    platform::ShowHelpInOwnProcess(false);
    fs::remove_all(root);
  }

  // The marker's text once it holds `what`, or what it holds after 10 s.
  std::string WaitForMarker(const std::string& what) const {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text = testfiles::ReadFile(marker);
      if (text.find(what) != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    return text;
  }

  std::string root, manual, marker;
};

TEST_F(HelpViewerTest, WinHelpStartsTheViewerAsAProcessOfItsOwn) {
  platform::ShowHelpInOwnProcess(true);
  setenv("QELTONE_TEST_MARKER", marker.c_str(), 1);
  EXPECT_EQ(WinHelp(0, (root + "/missing.hlp").c_str(), HELP_INDEX, 0), FALSE);
  ASSERT_EQ(WinHelp(0, manual.c_str(), HELP_INDEX, 0), TRUE);
  // This test program stands in for the program file here: started as the
  // viewer, it notes what it was asked to show.
  EXPECT_NE(WaitForMarker("viewer").find("viewer " + manual), std::string::npos);
  EXPECT_EQ(platform::OpenHelpFileForTesting(), "") << "no help window of this process";
}

TEST_F(HelpViewerTest, TheProgramStartedAsViewerShowsTheManualUntilClosed) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string program = std::string(build) + "/qeltoner.exe";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QELTONE_HELP_VIEWER=" + manual);
  env.push_back("QELTONE_TEST_MARKER=" + marker);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  const std::string text = WaitForMarker("help ");
  EXPECT_NE(text.find("help " + manual), std::string::npos) << text;
  std::this_thread::sleep_for(300ms);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the viewer runs until its window is closed";
  EXPECT_EQ(testfiles::ReadFile(marker).find("shown"), std::string::npos) << "no tone dialog";
  EXPECT_FALSE(fs::exists(root + "/config/qeltone/tone.ini")) << "the viewer keeps no settings";
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
}

}  // namespace
