// On Wayland every window of the program (the tone dialog's frame, the Save
// Tone dialog, a message box, the installing notice, the help viewer in its
// own process) tells the compositor the desktop entry's id, and a dialog is
// the child of its owner. Read from each process's own protocol log
// (WAYLAND_DEBUG=client), with keys typed through the seat by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* AppId = "org.qelsonic.ToneGenerator";

struct Toplevel {
  std::string Title;
  std::string AppId;
  int Parent = -1;  // index of the parent toplevel, -1 for none
  bool AppIdSet = false;
};

// The toplevels a client made, in order, and the one with the keyboard focus.
struct ProtocolLog {
  std::vector<Toplevel> Toplevels;
  int Active = -1;

  int Find(const std::function<bool(const Toplevel&)>& match) const {
    for (size_t i = 0; i < Toplevels.size(); ++i)
      if (match(Toplevels[i])) return static_cast<int>(i);
    return -1;
  }
};

// Object ids are reused once destroyed: each maps to its newest object.
ProtocolLog ReadProtocolLog(const std::string& text) {
  static const std::regex xdgSurface(R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))re");
  static const std::regex toplevel(R"re(-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))re");
  static const std::regex title(R"re(-> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re");
  static const std::regex appId(R"re(-> xdg_toplevel@(\d+)\.set_app_id\("(.*)"\))re");
  static const std::regex parent(R"re(-> xdg_toplevel@(\d+)\.set_parent\(xdg_toplevel@(\d+)\))re");
  static const std::regex enter(R"re( wl_keyboard@\d+\.enter\(\d+, wl_surface@(\d+),)re");
  static const std::regex leave(R"re( wl_keyboard@\d+\.leave\()re");
  ProtocolLog log;
  std::map<std::string, std::string> surfaceOfXdgSurface;
  std::map<std::string, int> toplevelOfObject;
  std::map<std::string, int> toplevelOfSurface;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  auto at = [&](const std::string& object) -> Toplevel* {
    auto it = toplevelOfObject.find(object);
    return it == toplevelOfObject.end() ? nullptr : &log.Toplevels[static_cast<size_t>(it->second)];
  };
  while (std::getline(lines, line)) {
    // Most of the log is drawing and input; the patterns only need these.
    if (line.find("xdg_") == std::string::npos && line.find("wl_keyboard@") == std::string::npos) continue;
    if (std::regex_search(line, m, xdgSurface)) {
      surfaceOfXdgSurface[m[1]] = m[2];
    } else if (std::regex_search(line, m, toplevel)) {
      const int index = static_cast<int>(log.Toplevels.size());
      log.Toplevels.emplace_back();
      toplevelOfObject[m[2]] = index;
      toplevelOfSurface[surfaceOfXdgSurface[m[1]]] = index;
    } else if (std::regex_search(line, m, title)) {
      if (Toplevel* t = at(m[1])) t->Title = m[2];
    } else if (std::regex_search(line, m, appId)) {
      if (Toplevel* t = at(m[1])) {
        t->AppId = m[2];
        t->AppIdSet = true;
      }
    } else if (std::regex_search(line, m, parent)) {
      auto it = toplevelOfObject.find(m[2]);
      if (Toplevel* t = at(m[1]); t && it != toplevelOfObject.end()) t->Parent = it->second;
    } else if (std::regex_search(line, m, enter)) {
      auto it = toplevelOfSurface.find(m[1]);
      log.Active = it == toplevelOfSurface.end() ? -1 : it->second;
    } else if (std::regex_search(line, m, leave)) {
      log.Active = -1;
    }
  }
  return log;
}

TEST(ProtocolLog, FollowsToplevelsTheirParentsAndTheKeyboardFocus) {
  const ProtocolLog log = ReadProtocolLog(
      "[1.0]  -> xdg_wm_base@5.get_xdg_surface(new id xdg_surface@18, wl_surface@16)\n"
      "[1.1]  -> xdg_surface@18.get_toplevel(new id xdg_toplevel@19)\n"
      "[1.2]  -> xdg_toplevel@19.set_title(\"Main\")\n"
      "[1.3]  -> xdg_toplevel@19.set_app_id(\"a.b.C\")\n"
      "[1.4] wl_keyboard@7.enter(13, wl_surface@16, array[0])\n"
      "[2.0]  -> xdg_wm_base@5.get_xdg_surface(new id xdg_surface@29, wl_surface@28)\n"
      "[2.1]  -> xdg_surface@29.get_toplevel(new id xdg_toplevel@30)\n"
      "[2.2]  -> xdg_toplevel@30.set_parent(xdg_toplevel@19)\n"
      "[2.3]  -> xdg_toplevel@30.set_title(\"Child\")\n"
      "[2.4] wl_keyboard@7.leave(32, wl_surface@16)\n"
      "[2.5] wl_keyboard@7.enter(33, wl_surface@28, array[0])\n");
  ASSERT_EQ(log.Toplevels.size(), 2u);
  EXPECT_EQ(log.Toplevels[0].Title, "Main");
  EXPECT_EQ(log.Toplevels[0].AppId, "a.b.C");
  EXPECT_EQ(log.Toplevels[0].Parent, -1);
  EXPECT_EQ(log.Toplevels[1].Parent, 0);
  EXPECT_FALSE(log.Toplevels[1].AppIdSet);
  EXPECT_EQ(log.Active, 1);
}

class AppIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("XDG_RUNTIME_DIR") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs the Wayland session of tools/test-wayland";
    Root = testfiles::MakeTempDir("qeltone-appid");
    ASSERT_FALSE(Root.empty());
    const char* build = std::getenv("QELTONE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    BuildDir = build;
    fs::create_directories(Root + "/config");
    fs::create_directories(Root + "/data");
  }
  void TearDown() override {
    for (pid_t pid : Started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Programs that one under test started (the installed program) are not
    // our children; each noted its pid in the marker.
    for (pid_t pid : MarkerPids()) kill(pid, SIGKILL);
    if (!Root.empty()) fs::remove_all(Root);
  }

  // Starts `program` on Wayland alone (no X display to fall back to), with
  // its protocol log as its standard error.
  pid_t Start(const std::string& program, const std::string& log, const std::vector<std::string>& extra = {}) {
    // A runtime directory of its own (what the program keeps there, such as a
    // running help viewer's socket, is not shared with other tests); the
    // compositor's socket named by its whole path instead.
    std::string socket = std::getenv("WAYLAND_DISPLAY");
    if (socket.front() != '/') socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + socket;
    fs::create_directories(Root + "/runtime");
    fs::permissions(Root + "/runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool dropped = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "QELTONE_HELP_VIEWER="})
        dropped = dropped || entry.rfind(name, 0) == 0;
      if (!dropped) env.push_back(entry);
    }
    for (const std::string& e : std::vector<std::string>{"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + Root + "/runtime",
                                 "QT_QPA_PLATFORM=wayland", "WAYLAND_DEBUG=client", "XDG_CONFIG_HOME=" + Root + "/config",
                                 "XDG_DATA_HOME=" + Root + "/data", "QELTONE_TEST_MARKER=" + Marker(),
                                 })
      env.push_back(e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, Root.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << program << ": " << std::strerror(error);
    if (error == 0) Started.push_back(pid);
    return error == 0 ? pid : -1;
  }

  // Keys typed through the X server that weston takes its seat's input from.
  static void Type(const std::vector<std::string>& keys) {
    std::vector<std::string> words{"xdotool", "key", "--delay", "60"};
    words.insert(words.end(), keys.begin(), keys.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
  }

  // The log once `done` holds for it; what it holds after 20 s otherwise.
  static ProtocolLog WaitForLog(const std::string& log, const std::function<bool(const ProtocolLog&)>& done) {
    ProtocolLog read;
    for (int i = 0; i < 1000; ++i) {
      read = ReadProtocolLog(testfiles::ReadFile(log));
      if (done(read)) break;
      std::this_thread::sleep_for(20ms);
    }
    return read;
  }

  // Waits until the seat has activated the window that `match` names.
  static ProtocolLog WaitUntilActive(const std::string& log, const std::function<bool(const ProtocolLog&, int)>& match) {
    return WaitForLog(log, [&](const ProtocolLog& l) { return l.Active >= 0 && match(l, l.Active); });
  }

  // The exit code once the process has ended, -1 when it has not in 20 s.
  int WaitForExit(pid_t pid) {
    const auto status = testchild::WaitUpTo(pid, 20s);
    if (status) std::erase(Started, pid);
    return testchild::ExitCode(status);
  }

  // What a process wrote to its standard error besides the protocol log.
  static std::string Complaints(const std::string& log) {
    std::istringstream lines(testfiles::ReadFile(log));
    std::string line, out;
    while (std::getline(lines, line))
      if (line.rfind("[", 0) != 0) out += line + "\n";
    return out;
  }

  static void ExpectEveryWindowCarriesTheId(const ProtocolLog& log) {
    for (const Toplevel& t : log.Toplevels) EXPECT_EQ(t.AppId, AppId) << "window \"" << t.Title << '"';
  }

  std::string Marker() const { return Root + "/marker"; }

  std::vector<pid_t> MarkerPids() const {
    std::istringstream lines(testfiles::ReadFile(Marker()));
    std::string line;
    std::vector<pid_t> pids;
    while (std::getline(lines, line))
      if (line.rfind("pid ", 0) == 0) pids.push_back(std::stoi(line.substr(4)));
    return pids;
  }

  std::string Root;
  std::string BuildDir;
  std::vector<pid_t> Started;
};

TEST_F(AppIdTest, TheFrameTheSaveToneDialogAndAMessageBoxCarryTheIdAndTheDialogsTheirOwner) {
  const std::string log = Root + "/program.log";
  const pid_t program = Start(BuildDir + "/qeltoner.exe", log);
  ASSERT_GT(program, 0);
  const auto isFrame = [](const ProtocolLog& l, int i) {
    return l.Toplevels[i].Title == "Qel Tone Generator" && l.Toplevels[i].Parent < 0;
  };
  ProtocolLog seen = WaitUntilActive(log, isFrame);
  ASSERT_GE(seen.Active, 0) << "the frame never became active:\n" << testfiles::ReadFile(log);
  const int frame = seen.Active;

  // Tab to "Save As..." and press it.
  Type({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  seen = WaitUntilActive(log, [](const ProtocolLog& l, int i) { return l.Toplevels[i].Title == "Save Tone As..."; });
  ASSERT_GE(seen.Active, 0) << "the Save Tone dialog never became active";
  EXPECT_EQ(seen.Toplevels[seen.Active].Parent, frame);

  // An empty file name: OK saves nothing and a message box says so.
  Type({"ctrl+a", "BackSpace", "Return"});
  seen = WaitUntilActive(log, [&](const ProtocolLog& l, int i) { return i != frame && l.Toplevels[i].Title == "Qel Tone Generator"; });
  ASSERT_GE(seen.Active, 0) << "no message box became active";
  EXPECT_EQ(seen.Toplevels[seen.Active].Parent, frame);

  // Its Return asks again, in a Save Tone dialog of the frame's; Esc ends it.
  Type({"Return"});
  seen = WaitUntilActive(log, [&](const ProtocolLog& l, int i) {
    return i > frame + 2 && l.Toplevels[i].Title == "Save Tone As...";
  });
  ASSERT_GE(seen.Active, 0) << "the Save Tone dialog did not come back";
  EXPECT_EQ(seen.Toplevels[seen.Active].Parent, frame);
  Type({"Escape"});
  seen = WaitUntilActive(log, [&](const ProtocolLog&, int i) { return i == frame; });
  ASSERT_EQ(seen.Active, frame) << "the frame did not get the focus back";
  Type({"alt+x"});
  EXPECT_EQ(WaitForExit(program), 0) << Complaints(log);
  EXPECT_TRUE(fs::exists(Root + "/config/qeltone/tone.ini")) << "Exit writes the settings";

  seen = ReadProtocolLog(testfiles::ReadFile(log));
  EXPECT_EQ(seen.Toplevels.size(), 4u);
  ExpectEveryWindowCarriesTheId(seen);
}

TEST_F(AppIdTest, TheHelpViewerProcessCarriesTheId) {
  const std::string manual = Root + "/qeltone.hlp";
  testfiles::WriteFile(manual, "<html><head><title>Manual</title></head><body><h1>Index</h1></body></html>");
  const std::string log = Root + "/viewer.log";
  // As WinHelp starts it: the program file again, told which manual to show.
  const pid_t viewer = Start(BuildDir + "/qeltoner.exe", log, {"QELTONE_HELP_VIEWER=" + manual});
  ASSERT_GT(viewer, 0);
  const ProtocolLog seen = WaitUntilActive(log, [](const ProtocolLog&, int) { return true; });
  ASSERT_GE(seen.Active, 0) << "the help window never became active:\n" << testfiles::ReadFile(log);
  ASSERT_EQ(seen.Toplevels.size(), 1u);
  EXPECT_EQ(seen.Toplevels[0].Parent, -1) << "a window of its own";
  ExpectEveryWindowCarriesTheId(seen);
}

TEST_F(AppIdTest, TheInstallingNoticeCarriesTheId) {
  const std::string log = Root + "/installer.log";
  const pid_t installer = Start(BuildDir + "/tnsetup", log);
  ASSERT_GT(installer, 0);
  EXPECT_EQ(WaitForExit(installer), 0) << Complaints(log);
  // The installed program that it started writes to the same log.
  for (int i = 0; i < 1000 && MarkerPids().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(MarkerPids().empty()) << "the installer started no program";
  const ProtocolLog seen = WaitForLog(log, [](const ProtocolLog& l) { return l.Toplevels.size() >= 2; });
  ASSERT_GE(seen.Toplevels.size(), 2u) << "the notice, then the installed program's window:\n" << testfiles::ReadFile(log);
  ExpectEveryWindowCarriesTheId(seen);
}

}  // namespace
