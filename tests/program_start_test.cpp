// How the program file starts as a whole process: what it says without a
// display, and that a start prints nothing of Qt's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-start");
    ASSERT_FALSE(Root.empty());
    fs::create_directories(Root + "/runtime");
    fs::permissions(Root + "/runtime", fs::perms::owner_all);
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }

  // Starts the program with the environment the test runs in, less the
  // display variables, with `own` set (an empty value unsets the variable);
  // its standard error goes to a file.
  void Start(const std::map<std::string, std::string>& own) {
    std::map<std::string, std::string> vars{{"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"QT_QPA_PLATFORM", ""},
                                            {"XDG_RUNTIME_DIR", Root + "/runtime"},
                                            {"XDG_CONFIG_HOME", Root + "/config"},
                                            {"PULSE_SERVER", "unix:/nonexistent/qeltone-no-server"},
                                            {"QELTONE_TEST_MARKER", Root + "/marker"}};
    for (const auto& [name, value] : own) vars[name] = value;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!vars.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : vars)
      if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = std::string(std::getenv("QELTONE_BUILD_DIR")) + "/qeltoner.exe";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (Root + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  std::string Stderr() const { return testfiles::ReadFile(Root + "/stderr"); }
  // The exit code once it has ended by itself (-1 for a signal, as Qt's abort).
  int ExitCode() {
    const auto status = testchild::WaitUpTo(Pid, 20s);
    if (status) Pid = -1;
    return testchild::ExitCode(status);
  }

  testfiles::TestFolder Folder;
  std::string Root;
  pid_t Pid = -1;
};

TEST_F(ProgramStartTest, WithoutADisplayItSaysSoAndEndsWithOne) {
  const std::string sentence = "qeltoner: no display is available; the Qel Tone Generator needs a graphical desktop.\n";
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"QT_QPA_PLATFORM", "xcb"}},
      {{"QT_QPA_PLATFORM", "xcb:nograb"}},
      {{"QT_QPA_PLATFORM", "wayland"}},
      {{"QT_QPA_PLATFORM", "wayland;xcb"}},
      {{"WAYLAND_DISPLAY", "qeltone-no-compositor"}, {"QT_QPA_PLATFORM", "wayland"}},
      {{"DISPLAY", ":987"}},   // named, but no server behind it
      {{"DISPLAY", ":987"}, {"QT_QPA_PLATFORM", "xcb"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c) shown += name + "=" + value + " ";
    SCOPED_TRACE(shown);
    Start(c);
    EXPECT_EQ(ExitCode(), 1);
    const std::string err = Stderr();
    EXPECT_TRUE(err.size() >= sentence.size() && err.compare(err.size() - sentence.size(), sentence.size(), sentence) == 0)
        << err;
    EXPECT_EQ(err.find("This application failed to start"), std::string::npos) << err;
  }
}

// Root's sessions, su and ssh often have no XDG_RUNTIME_DIR: the start
// must not greet them with Qt's warning each time.
TEST_F(ProgramStartTest, WithoutARuntimeDirectoryQtPrintsNothing) {
  Start({{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", ""}});
  std::string marker;
  for (int i = 0; i < 400 && marker.find("shown") == std::string::npos; ++i) {
    std::this_thread::sleep_for(25ms);
    marker = testfiles::ReadFile(Root + "/marker");
  }
  ASSERT_NE(marker.find("shown"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("QStandardPaths"), std::string::npos) << Stderr();
}

}  // namespace
