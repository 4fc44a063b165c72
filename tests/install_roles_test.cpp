// The three roles of the program file, run for real: copies of the built
// program and package under the role names, in temporary base directories,
// with the installed program started on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "install/install_roles.h"
#include "install/install_ui.h"
#include "platform/core/dos_path.h"
#include "platform/gui/dialog_template.h"
#include "platform/gui/window.h"
#include "res/resources.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) { return testfiles::ReadFile(path.string()); }
void WriteFile(const fs::path& path, const std::string& bytes) { testfiles::WriteFile(path.string(), bytes); }

std::string LittleEndian(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

fs::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}
fs::path BuildDir() { return FromEnvironment("QELTONE_BUILD_DIR"); }
fs::path SourceDir() { return FromEnvironment("QELTONE_SOURCE_DIR"); }

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Path splitting and the role table

TEST(SplitPath, SplitsInTheDosManner) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"C:\\QELTONE\\SETUP.EXE", "C:", "\\QELTONE\\", "SETUP", ".EXE"},
      {"d:setup", "d:", "", "setup", ""},
      {"/home/u/.local/share/qeltone/uninst.exe", "", "/home/u/.local/share/qeltone/", "uninst", ".exe"},
      {"a.b.exe", "", "", "a.b", ".exe"},
      {"dir.d/setup", "", "dir.d/", "setup", ""},
      {"mixed\\sep/name.", "", "mixed\\sep/", "name", "."},
      {"", "", "", "", ""},
      {"1:x", "", "", "1:x", ""},
  };
  for (const Case& c : cases) {
    const auto parts = platform::SplitPath(c.path);
    EXPECT_EQ(parts.Drive, c.drive) << c.path;
    EXPECT_EQ(parts.Dir, c.dir) << c.path;
    EXPECT_EQ(parts.Name, c.name) << c.path;
    EXPECT_EQ(parts.Ext, c.ext) << c.path;
  }
}

TEST(RoleOfProgram, ChoosesByTheNameWithoutDirectoryOrExtension) {
  const std::map<std::string, ProgramRole> cases = {
      {"/x/SETUP.EXE", ProgramRole::Installer},
      {"/x/Setup.exe", ProgramRole::Installer},
      {"/x/TNSETUP.EXE", ProgramRole::Installer},
      {"/x/setup", ProgramRole::Installer},
      {"/x/tnsetup.bin", ProgramRole::Installer},
      {"/x/UNINST.EXE", ProgramRole::Uninstaller},
      {"/setup/uninst", ProgramRole::Uninstaller},
      {"/x/setup2.exe", ProgramRole::ToneGenerator},
      {"/x/qeltoner.exe", ProgramRole::ToneGenerator},
      {"/uninst/qeltoner.exe", ProgramRole::ToneGenerator},
      {"/x/setup.exe.bak", ProgramRole::ToneGenerator},
      {"/x/my setup", ProgramRole::ToneGenerator},
  };
  for (const auto& [path, role] : cases) EXPECT_EQ(RoleOfProgram(path), role) << path;
}

// ---------------------------------------------------------------------------
// The installing notice

QWidget* VisibleNotice() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    for (QLabel* label : w->findChildren<QLabel*>())
      if (label->text() == "Installing the Qel Tone Generator. Please wait...") return w;
  }
  return nullptr;
}

TEST(InstallingNotice, IsAWindowOfItsOwnShownUntilDestroyed) {
  platform::RegisterResources(ProgramResources());
  auto notice = ShowInstallingNotice();
  QWidget* shown = VisibleNotice();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isWindow());
  notice.reset();
  EXPECT_EQ(VisibleNotice(), nullptr);
}

// ---------------------------------------------------------------------------
// Copying

struct WriteLog {
  std::vector<std::size_t> sizes;
  std::string bytes;
};

ssize_t RecordWrite(void* cookie, const char* data, std::size_t size) {
  auto* log = static_cast<WriteLog*>(cookie);
  log->sizes.push_back(size);
  log->bytes.append(data, size);
  return static_cast<ssize_t>(size);
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.Make("qeltone-copy");
    ASSERT_FALSE(dir_.empty());
  }

  FILE* OpenSource(const std::string& bytes) {
    WriteFile(dir_ / "source", bytes);
    return std::fopen((dir_ / "source").c_str(), "rb");
  }

  testfiles::TestFolder folder_;
  fs::path dir_;
};

TEST_F(CopyTest, MovesTheDataInBlocksOf8192Bytes) {
  const std::map<int32_t, std::vector<std::size_t>> cases = {
      {1, {1}}, {8192, {8192}}, {8193, {8192, 1}}, {20000, {8192, 8192, 3616}}};
  const std::string data = Pattern(30000);
  for (const auto& [count, sizes] : cases) {
    FILE* source = OpenSource(data);
    ASSERT_NE(source, nullptr);
    WriteLog log;
    FILE* target = fopencookie(&log, "w", {nullptr, RecordWrite, nullptr, nullptr});
    setvbuf(target, nullptr, _IONBF, 0);  // every fwrite reaches the log as it was made
    EXPECT_TRUE(CopyStreamBytes(source, target, count).Ok) << count;
    std::fclose(target);
    EXPECT_EQ(log.sizes, sizes) << count;
    EXPECT_EQ(log.bytes, data.substr(0, static_cast<std::size_t>(count)));
    EXPECT_EQ(std::ftell(source), count) << "the source stays positioned behind what was read";
    std::fclose(source);
  }
}

TEST_F(CopyTest, CopiesFromThePositionWithTheGivenPermissions) {
  const std::string data = Pattern(10000);
  FILE* source = OpenSource(data);
  std::fseek(source, 100, SEEK_SET);
  const fs::path target = dir_ / "qeltoner.exe";
  WriteFile(target, std::string(20000, 'x'));  // an older, longer file is replaced
  const auto result = CopyFileBytes(source, target.c_str(), 9000, 0755);
  EXPECT_TRUE(result.Ok) << result.Reason;
  EXPECT_EQ(ReadFile(target), data.substr(100, 9000));
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(std::ftell(source), 9100);
  std::fclose(source);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
      << "no temporary file is left beside the target";
}

TEST_F(CopyTest, CountOfZeroOrLessOrNoSourceCreatesNothing) {
  FILE* source = OpenSource("abc");
  WriteFile(dir_ / "existing", "keep me");
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_TRUE(CopyFileBytes(source, (dir_ / "new").c_str(), count).Ok);
    EXPECT_TRUE(CopyFileBytes(source, (dir_ / "existing").c_str(), count).Ok);
  }
  EXPECT_TRUE(CopyFileBytes(nullptr, (dir_ / "new").c_str(), 3).Ok);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  EXPECT_EQ(ReadFile(dir_ / "existing"), "keep me");
  EXPECT_EQ(std::ftell(source), 0);
  std::fclose(source);
}

TEST_F(CopyTest, FailuresAreReportedAndLeaveNoFileUnderTheTargetName) {
  FILE* source = OpenSource(Pattern(100));
  // A short source: the last read comes up short.
  WriteFile(dir_ / "existing", "complete old file");
  auto shortRead = CopyFileBytes(source, (dir_ / "existing").c_str(), 200);
  EXPECT_FALSE(shortRead.Ok);
  EXPECT_NE(shortRead.Reason.find("ends early"), std::string::npos) << shortRead.Reason;
  EXPECT_EQ(ReadFile(dir_ / "existing"), "complete old file");

  // A directory in the target's place.
  std::fseek(source, 0, SEEK_SET);
  fs::create_directory(dir_ / "uninst.exe");
  auto blocked = CopyFileBytes(source, (dir_ / "uninst.exe").c_str(), 50);
  EXPECT_FALSE(blocked.Ok);
  EXPECT_NE(blocked.Reason.find("uninst.exe"), std::string::npos) << blocked.Reason;

  // A directory that does not exist.
  auto missing = CopyFileBytes(source, (dir_ / "no" / "file").c_str(), 50);
  EXPECT_FALSE(missing.Ok);
  std::fclose(source);

  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
      << "only source, existing and the directory uninst.exe remain";
}

// ---------------------------------------------------------------------------
// The roles, run as real processes

struct ChildResult {
  int exitCode = -1;
  std::string errorOutput;
};

class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.Make("qeltone-roles");
    ASSERT_FALSE(root_.empty());
    SetDataHome(root_ / "data");
    fs::create_directories(root_ / "config" / "qeltone");
    fs::create_directories(root_ / "elsewhere");
    ASSERT_FALSE(BuildDir().empty()) << "QELTONE_BUILD_DIR not set";
    ASSERT_FALSE(SourceDir().empty()) << "QELTONE_SOURCE_DIR not set";
    program_ = BuildDir() / "qeltoner.exe";
    help_ = BuildDir() / "qeltone.hlp";
    package_ = BuildDir() / "tnsetup";
    ASSERT_TRUE(fs::exists(program_) && fs::exists(help_) && fs::exists(package_))
        << "build qeltoner and package_tnsetup first";
  }

  void TearDown() override {
    for (pid_t pid : started_) StopProgram(pid);
  }

  void SetDataHome(const fs::path& dataHome) {
    dataHome_ = dataHome;
    installDir_ = dataHome / "qeltone";
  }

  // The roles in this process, with the texts of the message boxes they show.
  static InstallRoleResult RunRolesShowing(const fs::path& programFile, std::vector<std::string>& shown) {
    platform::SetMessageBoxObserverForTesting([&](const std::string&, const std::string& text) {
      shown.push_back(text);
    });
    const InstallRoleResult result = HandleInstallRoles(programFile.string());
    platform::SetMessageBoxObserverForTesting({});
    return result;
  }

  // The variables the children see; the in-process installer reads the same.
  std::vector<std::string> Environment() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["XDG_DATA_HOME"] = dataHome_;
    vars["XDG_CONFIG_HOME"] = root_ / "config";
    vars["QT_QPA_PLATFORM"] = "offscreen";
    if (!withDisplay_) vars.erase("QT_QPA_PLATFORM");
    vars["QELTONE_TEST_MARKER"] = Marker();
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    std::vector<std::string> list;
    for (const auto& [k, v] : vars) list.push_back(k + "=" + v);
    return list;
  }

  // For the installer run in this process: its variables and the notice's template.
  void UseEnvironmentHere() {
    platform::RegisterResources(ProgramResources());
    folder_.Set("XDG_DATA_HOME", dataHome_);
    folder_.Set("XDG_CONFIG_HOME", root_ / "config");
    folder_.Set("QELTONE_TEST_MARKER", Marker());
  }

  fs::path Marker() const { return root_ / "marker"; }

  // Starts `program` in `cwd` without a shell; returns its pid.
  pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    const fs::path errors = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto envStrings = Environment();
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, testchild::DefaultSignals().Get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
  }

  ChildResult Run(const fs::path& program, const std::vector<std::string>& args = {},
                  fs::path cwd = {}) {
    if (cwd.empty()) cwd = root_ / "elsewhere";
    ChildResult result;
    const pid_t pid = Spawn(program, args, cwd);
    if (pid < 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << program << " did not end";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errorOutput = ReadFile(root_ / "stderr");
    return result;
  }

  // Waits for a tone generator to report its start in the marker file and
  // returns its pid and argument 1; -1 when none came.
  pid_t AwaitStart(std::string* argument = nullptr, std::size_t index = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(ReadFile(Marker()));
      std::string line;
      std::size_t seen = 0;
      std::string args;
      bool haveArgs = false;
      while (std::getline(lines, line)) {
        if (line.rfind("args ", 0) == 0 || line == "args") {
          args = line.size() > 5 ? line.substr(5) : "";
          haveArgs = true;
        } else if (line.rfind("pid ", 0) == 0 && haveArgs) {
          if (seen++ == index) {
            const pid_t pid = std::stoi(line.substr(4));
            started_.push_back(pid);
            if (argument != nullptr) *argument = args;
            return pid;
          }
          haveArgs = false;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no program reported its start in " << Marker();
    return -1;
  }

  static fs::path CurrentDirectoryOf(pid_t pid) {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd");
  }

  static void StopProgram(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Our own child is reaped here; a grandchild goes to whoever adopted it.
    waitpid(pid, nullptr, 0);
  }

  // A copy of `from` under `name` in its own directory.
  fs::path CopyAs(const fs::path& from, const std::string& name, const std::string& dir = "bin") {
    fs::create_directories(root_ / dir);
    const fs::path to = root_ / dir / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
    return to;
  }

  fs::path MakePackage(const std::string& name, const fs::path& program, const fs::path& help) {
    fs::create_directories(root_ / "pkg");
    const fs::path output = root_ / "pkg" / name;
    ChildResult made = Run(SourceDir() / "tools" / "make-package", {program, help, output});
    EXPECT_EQ(made.exitCode, 0) << made.errorOutput;
    return output;
  }

  void ExpectInstalled(const std::string& what) {
    const std::string program = ReadFile(program_);
    EXPECT_EQ(ReadFile(installDir_ / "qeltoner.exe"), program) << what;
    EXPECT_EQ(ReadFile(installDir_ / "uninst.exe"), program) << what;
    EXPECT_EQ(ReadFile(installDir_ / "qeltone.hlp"), ReadFile(help_)) << what;
    EXPECT_EQ(ModeOf(installDir_ / "qeltoner.exe"), 0755u) << what;
    EXPECT_EQ(ModeOf(installDir_ / "uninst.exe"), 0755u) << what;
  }

  void ExpectStartedWithInstall(std::size_t index = 0) {
    std::string argument;
    const pid_t pid = AwaitStart(&argument, index);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(argument, "/install");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), installDir_ / "qeltoner.exe");
    EXPECT_EQ(CurrentDirectoryOf(pid), installDir_);
  }

  testfiles::TestFolder folder_;  // the folder and the variables pointed into it
  fs::path root_, dataHome_, installDir_, program_, help_, package_;
  std::vector<pid_t> started_;
  bool withDisplay_ = true;
};

TEST_F(RolesTest, InstallerNamesInstallAndStartTheProgram) {
  for (const char* name : {"SETUP.EXE", "Setup.exe", "TNSETUP.EXE", "setup"}) {
    fs::remove_all(installDir_);
    const fs::path installer = CopyAs(package_, name);
    const auto result = Run(installer, {"/start", "anything"});
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.errorOutput;
    ExpectInstalled(name);
    ExpectStartedWithInstall();
    for (pid_t pid : started_) StopProgram(pid);
    started_.clear();
    fs::remove(Marker());
  }
}

TEST_F(RolesTest, InstallingOverAnInstallationRewritesAllThreeFiles) {
  fs::create_directories(installDir_);
  for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"})
    WriteFile(installDir_ / name, std::string(fs::file_size(program_) + 5000, 'z'));
  fs::permissions(installDir_ / "qeltoner.exe", fs::perms(0600));
  const auto result = Run(CopyAs(package_, "tnsetup"));
  EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
  ExpectInstalled("over an older installation");
  ExpectStartedWithInstall();
}

TEST_F(RolesTest, AnEmptyHelpPartLeavesTheHelpFileAsItWasAndSaysSo) {
  WriteFile(root_ / "empty.hlp", "");
  const fs::path installer = MakePackage("setup", program_, root_ / "empty.hlp");
  EXPECT_EQ(fs::file_size(installer), fs::file_size(program_) + 4);
  UseEnvironmentHere();

  std::vector<std::string> shown;
  auto result = RunRolesShowing(installer, shown);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(ReadFile(installDir_ / "qeltoner.exe"), ReadFile(program_));
  EXPECT_FALSE(fs::exists(installDir_ / "qeltone.hlp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("The package holds no manual"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("installed without one"), std::string::npos) << shown[0];
  ExpectStartedWithInstall(0);

  WriteFile(installDir_ / "qeltone.hlp", "the old manual");
  shown.clear();
  result = RunRolesShowing(installer, shown);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(ReadFile(installDir_ / "qeltone.hlp"), "the old manual");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("was kept"), std::string::npos) << shown[0];
  ExpectStartedWithInstall(1);
}

TEST_F(RolesTest, MakePackageRefusesAProgramOf2GiB) {
  const fs::path big = root_ / "big.exe";
  WriteFile(big, "");
  fs::resize_file(big, 2147483648u);  // sparse: no disk space needed
  const auto result = Run(SourceDir() / "tools" / "make-package", {big, help_, root_ / "out"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.errorOutput.find("2 GiB"), std::string::npos) << result.errorOutput;
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(RolesTest, PathsWithShellSyntaxInstallAndStart) {
  SetDataHome(root_ / "we ird 'q' \"d\" $(touch pwned) `touch pwned2`; x");
  const auto result = Run(CopyAs(package_, "setup.exe"));
  EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
  ExpectInstalled("shell syntax in the path");
  ExpectStartedWithInstall();
  for (const fs::path& dir : {root_ / "elsewhere", installDir_, root_ / "bin", fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "pwned")) << dir;
    EXPECT_FALSE(fs::exists(dir / "pwned2")) << dir;
  }
}

TEST_F(RolesTest, AFailedCopyIsReportedWhileTheOtherCopiesAndTheStartHappen) {
  fs::create_directories(installDir_ / "uninst.exe");  // cannot be replaced by a file
  UseEnvironmentHere();
  std::vector<std::string> shown;
  const fs::path before = fs::current_path();
  const auto result = RunRolesShowing(CopyAs(package_, "setup"), shown);

  EXPECT_TRUE(result.RoleRan);
  EXPECT_NE(result.ExitCode, 0);
  EXPECT_EQ(fs::current_path(), before) << "the installer leaves the current directory alone";
  EXPECT_EQ(ReadFile(installDir_ / "qeltoner.exe"), ReadFile(program_));
  EXPECT_EQ(ReadFile(installDir_ / "qeltone.hlp"), ReadFile(help_));
  EXPECT_TRUE(fs::is_directory(installDir_ / "uninst.exe"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("uninst.exe"), std::string::npos) << shown[0];
  ExpectStartedWithInstall();
}

TEST_F(RolesTest, MalformedPackagesInstallNothingAndSaySo) {
  const std::string image = Pattern(1000);
  const std::string help = "HELP";
  const std::map<std::string, std::string> packages = {
      {"shorter than its trailer", "abc"},
      {"empty", ""},
      {"negative length", image + help + LittleEndian(-5)},
      {"length past the trailer", image + help + LittleEndian(1005)},
      {"zero length", image + help + LittleEndian(0)},
  };
  UseEnvironmentHere();
  const fs::path before = fs::current_path();
  for (const auto& [what, bytes] : packages) {
    fs::create_directories(root_ / "bad");
    WriteFile(root_ / "bad" / "setup.exe", bytes);
    std::vector<std::string> shown;
    const auto result = RunRolesShowing(root_ / "bad" / "setup.exe", shown);
    EXPECT_TRUE(result.RoleRan) << what;
    EXPECT_NE(result.ExitCode, 0) << what;
    EXPECT_FALSE(fs::exists(installDir_)) << what;
    ASSERT_EQ(shown.size(), 1u) << what;
    EXPECT_NE(shown[0].find("not a valid installation package"), std::string::npos) << shown[0];
    EXPECT_EQ(fs::current_path(), before) << what;
  }

  // A file that cannot be opened at all.
  std::vector<std::string> shown;
  const auto missing = RunRolesShowing(root_ / "bad" / "gone" / "TNSETUP.EXE", shown);
  EXPECT_NE(missing.ExitCode, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("not a valid installation package"), std::string::npos) << shown[0];
  EXPECT_FALSE(fs::exists(installDir_));
}

// The length field must cut the package exactly behind a whole program; any
// other length would put a cut or padded program over a working install.
TEST_F(RolesTest, APackageWhoseLengthIsNotAWholeProgramLeavesTheInstallAsItWas) {
  fs::create_directories(installDir_);
  for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"}) WriteFile(installDir_ / name, "working");
  const std::string program = ReadFile(program_), help = ReadFile(help_);
  const auto size = static_cast<int32_t>(program.size());
  const std::map<std::string, std::string> packages = {
      {"length inside the program", program + help + LittleEndian(1000)},
      {"one byte short", program + help + LittleEndian(size - 1)},
      {"one byte of the manual too", program + help + LittleEndian(size + 1)},
      {"not a program", std::string(size, 'x') + help + LittleEndian(size)},
  };
  UseEnvironmentHere();
  for (const auto& [what, bytes] : packages) {
    fs::create_directories(root_ / "bad");
    WriteFile(root_ / "bad" / "setup", bytes);
    std::vector<std::string> shown;
    const auto result = RunRolesShowing(root_ / "bad" / "setup", shown);
    EXPECT_NE(result.ExitCode, 0) << what;
    ASSERT_EQ(shown.size(), 1u) << what;
    EXPECT_NE(shown[0].find("are not a whole program"), std::string::npos) << shown[0];
    for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"})
      EXPECT_EQ(ReadFile(installDir_ / name), "working") << what << ": " << name;
  }
  EXPECT_FALSE(fs::exists(Marker())) << "no program was started";
}

TEST_F(RolesTest, AProgramWithoutATrailerUnderAnInstallerNameSaysSoOnStandardError) {
  // The message box then waits for its OK, so the test stops the installer
  // once it has spoken; the exit code is checked in-process above.
  const pid_t pid = Spawn(CopyAs(program_, "setup"), {}, root_ / "elsewhere");
  started_.push_back(pid);
  std::string errors;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (errors.find("not a valid installation package") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    errors = ReadFile(root_ / "stderr");
  }
  EXPECT_NE(errors.find("not a valid installation package"), std::string::npos) << errors;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it waits for the message box to be answered";
  EXPECT_FALSE(fs::exists(installDir_));
}

TEST_F(RolesTest, UninstallerDeletesProgramAndHelpOnly) {
  ASSERT_EQ(Run(CopyAs(package_, "setup")).exitCode, 0);
  ExpectStartedWithInstall();
  for (pid_t pid : started_) StopProgram(pid);
  started_.clear();
  WriteFile(root_ / "config" / "qeltone" / "tone.ini", "[tone]\n");
  // Decoys in the current directory stay: only the uninstaller's own goes.
  WriteFile(root_ / "elsewhere" / "qeltoner.exe", "decoy");
  WriteFile(root_ / "elsewhere" / "qeltone.hlp", "decoy");
  WriteFile(installDir_ / "other.txt", "mine");

  for (int run = 0; run < 2; ++run) {
    const auto result = Run(installDir_ / "uninst.exe", {"/install"});
    EXPECT_EQ(result.exitCode, 0) << "run " << run << ": " << result.errorOutput;
    EXPECT_FALSE(fs::exists(installDir_ / "qeltoner.exe"));
    EXPECT_FALSE(fs::exists(installDir_ / "qeltone.hlp"));
    EXPECT_TRUE(fs::exists(installDir_ / "uninst.exe"));
    EXPECT_TRUE(fs::exists(installDir_ / "other.txt"));
    EXPECT_TRUE(fs::exists(root_ / "config" / "qeltone" / "tone.ini"));
    EXPECT_EQ(ReadFile(root_ / "elsewhere" / "qeltoner.exe"), "decoy");
    EXPECT_EQ(ReadFile(root_ / "elsewhere" / "qeltone.hlp"), "decoy");
  }
}

TEST_F(RolesTest, UninstallerRunsWithoutADisplayAndReportsOnStandardError) {
  withDisplay_ = false;   // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
  const fs::path uninstaller = CopyAs(program_, "uninst.exe");
  WriteFile(root_ / "bin" / "qeltoner.exe", "old");
  fs::create_directories(root_ / "bin" / "qeltone.hlp" / "inside");   // cannot be deleted
  auto result = Run(uninstaller);
  EXPECT_EQ(result.exitCode, 1) << result.errorOutput;
  EXPECT_FALSE(fs::exists(root_ / "bin" / "qeltoner.exe"));
  EXPECT_NE(result.errorOutput.find("cannot delete " + (root_ / "bin" / "qeltone.hlp").string()), std::string::npos)
      << result.errorOutput;
  EXPECT_EQ(result.errorOutput.find("display"), std::string::npos) << result.errorOutput;

  fs::remove_all(root_ / "bin" / "qeltone.hlp");
  result = Run(uninstaller);
  EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
  EXPECT_EQ(result.errorOutput, "");
}

TEST_F(RolesTest, UninstallerUnderAnyCaseAndOddDirectoryName) {
  const std::string dir = "bin $(x) \"q\" 'a'\\b";
  const fs::path uninstaller = CopyAs(program_, "UNINST.EXE", dir);
  WriteFile(root_ / dir / "qeltoner.exe", "old");
  WriteFile(root_ / dir / "qeltone.hlp", "old");
  const auto result = Run(uninstaller);
  EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
  EXPECT_FALSE(fs::exists(root_ / dir / "qeltoner.exe"));
  EXPECT_FALSE(fs::exists(root_ / dir / "qeltone.hlp"));
  EXPECT_TRUE(fs::exists(uninstaller));
}

TEST_F(RolesTest, OtherNamesRunTheToneGeneratorInTheProgramsDirectory) {
  for (const char* name : {"setup2.exe", "qeltoner.exe"}) {
    const fs::path program = CopyAs(program_, name);
    const pid_t pid = Spawn(program, {"/start"}, root_ / "elsewhere");
    started_.push_back(pid);
    std::string argument;
    const pid_t reported = AwaitStart(&argument);
    EXPECT_EQ(reported, pid) << name;
    EXPECT_EQ(argument, "/start") << name;
    EXPECT_EQ(CurrentDirectoryOf(pid), root_ / "bin") << name;
    EXPECT_FALSE(fs::exists(installDir_)) << name;
    for (pid_t p : started_) StopProgram(p);
    started_.clear();
    fs::remove(Marker());
  }
}

}  // namespace
