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
  std::string title;
  std::string appId;
  int parent = -1;  // index of the parent toplevel, -1 for none
  bool appIdSet = false;
};

// The toplevels a client made, in order, and the one with the keyboard focus.
struct ProtocolLog {
  std::vector<Toplevel> toplevels;
  int active = -1;

  int Find(const std::function<bool(const Toplevel&)>& match) const {
    for (size_t i = 0; i < toplevels.size(); ++i)
      if (match(toplevels[i])) return static_cast<int>(i);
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
    return it == toplevelOfObject.end() ? nullptr : &log.toplevels[static_cast<size_t>(it->second)];
  };
  while (std::getline(lines, line)) {
    // Most of the log is drawing and input; the patterns only need these.
    if (line.find("xdg_") == std::string::npos && line.find("wl_keyboard@") == std::string::npos) continue;
    if (std::regex_search(line, m, xdgSurface)) {
      surfaceOfXdgSurface[m[1]] = m[2];
    } else if (std::regex_search(line, m, toplevel)) {
      const int index = static_cast<int>(log.toplevels.size());
      log.toplevels.emplace_back();
      toplevelOfObject[m[2]] = index;
      toplevelOfSurface[surfaceOfXdgSurface[m[1]]] = index;
    } else if (std::regex_search(line, m, title)) {
      if (Toplevel* t = at(m[1])) t->title = m[2];
    } else if (std::regex_search(line, m, appId)) {
      if (Toplevel* t = at(m[1])) {
        t->appId = m[2];
        t->appIdSet = true;
      }
    } else if (std::regex_search(line, m, parent)) {
      auto it = toplevelOfObject.find(m[2]);
      if (Toplevel* t = at(m[1]); t && it != toplevelOfObject.end()) t->parent = it->second;
    } else if (std::regex_search(line, m, enter)) {
      auto it = toplevelOfSurface.find(m[1]);
      log.active = it == toplevelOfSurface.end() ? -1 : it->second;
    } else if (std::regex_search(line, m, leave)) {
      log.active = -1;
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
  ASSERT_EQ(log.toplevels.size(), 2u);
  EXPECT_EQ(log.toplevels[0].title, "Main");
  EXPECT_EQ(log.toplevels[0].appId, "a.b.C");
  EXPECT_EQ(log.toplevels[0].parent, -1);
  EXPECT_EQ(log.toplevels[1].parent, 0);
  EXPECT_FALSE(log.toplevels[1].appIdSet);
  EXPECT_EQ(log.active, 1);
}

class AppIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("XDG_RUNTIME_DIR") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs the Wayland session of tools/test-wayland";
    root = testfiles::MakeTempDir("qeltone-appid");
    ASSERT_FALSE(root.empty());
    const char* build = std::getenv("QELTONE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    buildDir = build;
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/data");
  }
  void TearDown() override {
    for (pid_t pid : started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Programs that one under test started (the installed program) are not
    // our children; each noted its pid in the marker.
    for (pid_t pid : MarkerPids()) kill(pid, SIGKILL);
    if (!root.empty()) fs::remove_all(root);
  }

  // Starts `program` on Wayland alone (no X display to fall back to), with
  // its protocol log as its standard error.
  pid_t Start(const std::string& program, const std::string& log, const std::vector<std::string>& extra = {}) {
    // A runtime directory of its own (what the program keeps there, such as a
    // running help viewer's socket, is not shared with other tests); the
    // compositor's socket named by its whole path instead.
    std::string socket = std::getenv("WAYLAND_DISPLAY");
    if (socket.front() != '/') socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + socket;
    fs::create_directories(root + "/runtime");
    fs::permissions(root + "/runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool dropped = false;
      for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "QELTONE_HELP_VIEWER="})
        dropped = dropped || entry.rfind(name, 0) == 0;
      if (!dropped) env.push_back(entry);
    }
    for (const std::string& e : std::vector<std::string>{"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + root + "/runtime",
                                 "QT_QPA_PLATFORM=wayland", "WAYLAND_DEBUG=client", "XDG_CONFIG_HOME=" + root + "/config",
                                 "XDG_DATA_HOME=" + root + "/data", "QELTONE_TEST_MARKER=" + Marker(),
                                 })
      env.push_back(e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << program << ": " << std::strerror(error);
    if (error == 0) started.push_back(pid);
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
    return WaitForLog(log, [&](const ProtocolLog& l) { return l.active >= 0 && match(l, l.active); });
  }

  // The exit code once the process has ended, -1 when it has not in 20 s.
  int WaitForExit(pid_t pid) {
    const auto status = testchild::WaitUpTo(pid, 20s);
    if (status) std::erase(started, pid);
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
    for (const Toplevel& t : log.toplevels) EXPECT_EQ(t.appId, AppId) << "window \"" << t.title << '"';
  }

  std::string Marker() const { return root + "/marker"; }

  std::vector<pid_t> MarkerPids() const {
    std::istringstream lines(testfiles::ReadFile(Marker()));
    std::string line;
    std::vector<pid_t> pids;
    while (std::getline(lines, line))
      if (line.rfind("pid ", 0) == 0) pids.push_back(std::stoi(line.substr(4)));
    return pids;
  }

  std::string root;
  std::string buildDir;
  std::vector<pid_t> started;
};

TEST_F(AppIdTest, TheFrameTheSaveToneDialogAndAMessageBoxCarryTheIdAndTheDialogsTheirOwner) {
  const std::string log = root + "/program.log";
  const pid_t program = Start(buildDir + "/qeltoner.exe", log);
  ASSERT_GT(program, 0);
  const auto isFrame = [](const ProtocolLog& l, int i) {
    return l.toplevels[i].title == "Qel Tone Generator" && l.toplevels[i].parent < 0;
  };
  ProtocolLog seen = WaitUntilActive(log, isFrame);
  ASSERT_GE(seen.active, 0) << "the frame never became active:\n" << testfiles::ReadFile(log);
  const int frame = seen.active;

  // Tab to "Save As..." and press it.
  Type({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  seen = WaitUntilActive(log, [](const ProtocolLog& l, int i) { return l.toplevels[i].title == "Save Tone As..."; });
  ASSERT_GE(seen.active, 0) << "the Save Tone dialog never became active";
  EXPECT_EQ(seen.toplevels[seen.active].parent, frame);

  // An empty file name: OK saves nothing and a message box says so.
  Type({"ctrl+a", "BackSpace", "Return"});
  seen = WaitUntilActive(log, [&](const ProtocolLog& l, int i) { return i != frame && l.toplevels[i].title == "Qel Tone Generator"; });
  ASSERT_GE(seen.active, 0) << "no message box became active";
  EXPECT_EQ(seen.toplevels[seen.active].parent, frame);

  // Its Return asks again, in a Save Tone dialog of the frame's; Esc ends it.
  Type({"Return"});
  seen = WaitUntilActive(log, [&](const ProtocolLog& l, int i) {
    return i > frame + 2 && l.toplevels[i].title == "Save Tone As...";
  });
  ASSERT_GE(seen.active, 0) << "the Save Tone dialog did not come back";
  EXPECT_EQ(seen.toplevels[seen.active].parent, frame);
  Type({"Escape"});
  seen = WaitUntilActive(log, [&](const ProtocolLog&, int i) { return i == frame; });
  ASSERT_EQ(seen.active, frame) << "the frame did not get the focus back";
  Type({"alt+x"});
  EXPECT_EQ(WaitForExit(program), 0) << Complaints(log);
  EXPECT_TRUE(fs::exists(root + "/config/qeltone/tone.ini")) << "Exit writes the settings";

  seen = ReadProtocolLog(testfiles::ReadFile(log));
  EXPECT_EQ(seen.toplevels.size(), 4u);
  ExpectEveryWindowCarriesTheId(seen);
}

TEST_F(AppIdTest, TheHelpViewerProcessCarriesTheId) {
  const std::string manual = root + "/qeltone.hlp";
  testfiles::WriteFile(manual, "<html><head><title>Manual</title></head><body><h1>Index</h1></body></html>");
  const std::string log = root + "/viewer.log";
  // As WinHelp starts it: the program file again, told which manual to show.
  const pid_t viewer = Start(buildDir + "/qeltoner.exe", log, {"QELTONE_HELP_VIEWER=" + manual});
  ASSERT_GT(viewer, 0);
  const ProtocolLog seen = WaitUntilActive(log, [](const ProtocolLog&, int) { return true; });
  ASSERT_GE(seen.active, 0) << "the help window never became active:\n" << testfiles::ReadFile(log);
  ASSERT_EQ(seen.toplevels.size(), 1u);
  EXPECT_EQ(seen.toplevels[0].parent, -1) << "a window of its own";
  ExpectEveryWindowCarriesTheId(seen);
}

TEST_F(AppIdTest, TheInstallingNoticeCarriesTheId) {
  const std::string log = root + "/installer.log";
  const pid_t installer = Start(buildDir + "/tnsetup", log);
  ASSERT_GT(installer, 0);
  EXPECT_EQ(WaitForExit(installer), 0) << Complaints(log);
  // The installed program that it started writes to the same log.
  for (int i = 0; i < 1000 && MarkerPids().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(MarkerPids().empty()) << "the installer started no program";
  const ProtocolLog seen = WaitForLog(log, [](const ProtocolLog& l) { return l.toplevels.size() >= 2; });
  ASSERT_GE(seen.toplevels.size(), 2u) << "the notice, then the installed program's window:\n" << testfiles::ReadFile(log);
  ExpectEveryWindowCarriesTheId(seen);
}

}  // namespace
