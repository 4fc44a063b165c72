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

// POSIX leaves this declaration to the program. Environment() copies the list to build the
// variables of the child processes.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) { return testfiles::ReadFile(path.string()); }
void WriteFile(const fs::path& path, const std::string& bytes) { testfiles::WriteFile(path.string(), bytes); }

// Encodes the four-byte length that ends a package, lowest byte first: 1005 becomes ED 03 00 00.
// The unsigned conversion gives negative lengths defined shifts, so -5 becomes FB FF FF FF.
std::string LittleEndian(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

fs::path FromEnvironment(const char* name) {
  // An unset variable becomes an empty path, since a path must not be built from a null pointer.
  // RolesTest::SetUp turns the empty path into a readable failure.
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}
fs::path BuildDir() { return FromEnvironment("QELTONE_BUILD_DIR"); }
fs::path SourceDir() { return FromEnvironment("QELTONE_SOURCE_DIR"); }

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  // The mask drops the file type bits, so the result compares directly with a mode such as 0755.
  return status.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Path splitting and the role table

TEST(SplitPath, SplitsInTheDosManner) {
  struct Case {
    const char* Path;
    const char* Drive;
    const char* Dir;
    const char* Name;
    const char* Ext;
  };
  // Both slashes separate directories, only the last dot of the name starts the extension, and a
  // drive is one letter with a colon, so "1:x" is all name. Joining the four parts gives back the
  // path.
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
    const auto parts = platform::SplitPath(c.Path);
    EXPECT_EQ(parts.Drive, c.Drive) << c.Path;
    EXPECT_EQ(parts.Dir, c.Dir) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
    EXPECT_EQ(parts.Ext, c.Ext) << c.Path;
  }
}

TEST(RoleOfProgram, ChoosesByTheNameWithoutDirectoryOrExtension) {
  // Case is ignored and just one extension is removed: "setup.exe.bak" leaves "setup.exe", which
  // is no installer name. A directory called setup or uninst has no influence.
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
  // The test gets no widget pointer from ShowInstallingNotice, so the notice is recognised among
  // the visible top-level windows by the text of its label.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    for (QLabel* label : w->findChildren<QLabel*>())
      if (label->text() == "Installing the Qel Tone Generator. Please wait...") return w;
  }
  return nullptr;
}

TEST(InstallingNotice, IsAWindowOfItsOwnShownUntilDestroyed) {
  // The notice is built from a dialog template, so the resources must be registered before it is
  // shown.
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
  // One entry for each write call, so a test can see the block sizes as well as the joined bytes.
  std::vector<std::size_t> Sizes;
  std::string Bytes;
};

// The write callback for fopencookie. Returning the full size tells the stream that everything was
// taken; a smaller number would count as a write error.
ssize_t RecordWrite(void* cookie, const char* data, std::size_t size) {
  auto* log = static_cast<WriteLog*>(cookie);
  log->Sizes.push_back(size);
  log->Bytes.append(data, size);
  return static_cast<ssize_t>(size);
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // 131 is odd, so the bytes pass through all 256 values before they repeat: 7, 138, 13 and so on.
  // A lost or doubled byte shifts what follows and shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Gives each copying test a new folder with a file named source in it. The tests count the entries
// of that folder to detect leftovers, so anything else put there changes the expected numbers.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Folder.Make("qeltone-copy");
    ASSERT_FALSE(Dir.empty());
  }

  // Replaces the source file and opens it at position 0. The caller closes the stream.
  FILE* OpenSource(const std::string& bytes) {
    WriteFile(Dir / "source", bytes);
    return std::fopen((Dir / "source").c_str(), "rb");
  }

  testfiles::TestFolder Folder;
  fs::path Dir;
};

TEST_F(CopyTest, MovesTheDataInBlocksOf8192Bytes) {
  // 20000 bytes make two full blocks and a rest: 8192 + 8192 + 3616. The source holds 30000 bytes,
  // so the count and not the end of the file stops each copy.
  const std::map<int32_t, std::vector<std::size_t>> cases = {
      {1, {1}}, {8192, {8192}}, {8193, {8192, 1}}, {20000, {8192, 8192, 3616}}};
  const std::string data = Pattern(30000);
  for (const auto& [count, sizes] : cases) {
    FILE* source = OpenSource(data);
    ASSERT_NE(source, nullptr);
    WriteLog log;
    // Only the write callback is given. The log must outlive the stream, which is closed before
    // the log is compared.
    FILE* target = fopencookie(&log, "w", {nullptr, RecordWrite, nullptr, nullptr});
    setvbuf(target, nullptr, _IONBF, 0);  // every fwrite reaches the log as it was made
    EXPECT_TRUE(CopyStreamBytes(source, target, count).Ok) << count;
    std::fclose(target);
    EXPECT_EQ(log.Sizes, sizes) << count;
    EXPECT_EQ(log.Bytes, data.substr(0, static_cast<std::size_t>(count)));
    EXPECT_EQ(std::ftell(source), count) << "the source stays positioned behind what was read";
    std::fclose(source);
  }
}

TEST_F(CopyTest, CopiesFromThePositionWithTheGivenPermissions) {
  const std::string data = Pattern(10000);
  FILE* source = OpenSource(data);
  // The copy starts where the stream stands: 9000 bytes from position 100 leave it at 9100.
  std::fseek(source, 100, SEEK_SET);
  const fs::path target = Dir / "qeltoner.exe";
  WriteFile(target, std::string(20000, 'x'));  // an older, longer file is replaced
  const auto result = CopyFileBytes(source, target.c_str(), 9000, 0755);
  EXPECT_TRUE(result.Ok) << result.Reason;
  EXPECT_EQ(ReadFile(target), data.substr(100, 9000));
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_EQ(std::ftell(source), 9100);
  std::fclose(source);
  // The two entries are source and qeltoner.exe.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 2)
      << "no temporary file is left beside the target";
}

TEST_F(CopyTest, CountOfZeroOrLessOrNoSourceCreatesNothing) {
  FILE* source = OpenSource("abc");
  WriteFile(Dir / "existing", "keep me");
  // Nothing to copy counts as success, and the target is neither created nor emptied. INT32_MIN
  // also covers code that would negate the count or convert it to an unsigned size.
  for (int32_t count : {0, -1, INT32_MIN}) {
    EXPECT_TRUE(CopyFileBytes(source, (Dir / "new").c_str(), count).Ok);
    EXPECT_TRUE(CopyFileBytes(source, (Dir / "existing").c_str(), count).Ok);
  }
  EXPECT_TRUE(CopyFileBytes(nullptr, (Dir / "new").c_str(), 3).Ok);
  EXPECT_FALSE(fs::exists(Dir / "new"));
  EXPECT_EQ(ReadFile(Dir / "existing"), "keep me");
  EXPECT_EQ(std::ftell(source), 0);
  std::fclose(source);
}

TEST_F(CopyTest, FailuresAreReportedAndLeaveNoFileUnderTheTargetName) {
  FILE* source = OpenSource(Pattern(100));
  // A short source: the last read comes up short.
  WriteFile(Dir / "existing", "complete old file");
  // The source has 100 bytes and 200 are asked for. The old target must survive whole, so its
  // content may be replaced only after the copy is known to be complete.
  auto shortRead = CopyFileBytes(source, (Dir / "existing").c_str(), 200);
  EXPECT_FALSE(shortRead.Ok);
  EXPECT_NE(shortRead.Reason.find("ends early"), std::string::npos) << shortRead.Reason;
  EXPECT_EQ(ReadFile(Dir / "existing"), "complete old file");

  // A directory in the target's place.
  std::fseek(source, 0, SEEK_SET);
  // A file cannot take the place of a directory, which makes the copy fail at the target although
  // the source is readable. The reason must name the target, as the installer shows it to the
  // user.
  fs::create_directory(Dir / "uninst.exe");
  auto blocked = CopyFileBytes(source, (Dir / "uninst.exe").c_str(), 50);
  EXPECT_FALSE(blocked.Ok);
  EXPECT_NE(blocked.Reason.find("uninst.exe"), std::string::npos) << blocked.Reason;

  // A directory that does not exist.
  auto missing = CopyFileBytes(source, (Dir / "no" / "file").c_str(), 50);
  EXPECT_FALSE(missing.Ok);
  std::fclose(source);

  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 3)
      << "only source, existing and the directory uninst.exe remain";
}

// ---------------------------------------------------------------------------
// The roles, run as real processes

struct ChildResult {
  // Stays -1 when the child could not be started or was ended by a signal.
  int ExitCode = -1;
  std::string ErrorOutput;
};

// Runs installer, uninstaller and tone generator under one temporary root: data receives the
// installation, config the settings, bin the renamed programs, and elsewhere is the usual working
// directory. Tone generators report themselves through the marker file, since one started by an
// installer is not a direct child of the test. Their pids collect in Started, which TearDown ends.
class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-roles");
    ASSERT_FALSE(Root.empty());
    SetDataHome(Root / "data");
    fs::create_directories(Root / "config" / "qeltone");
    fs::create_directories(Root / "elsewhere");
    ASSERT_FALSE(BuildDir().empty()) << "QELTONE_BUILD_DIR not set";
    ASSERT_FALSE(SourceDir().empty()) << "QELTONE_SOURCE_DIR not set";
    Program = BuildDir() / "qeltoner.exe";
    Help = BuildDir() / "qeltone.hlp";
    Package = BuildDir() / "tnsetup";
    ASSERT_TRUE(fs::exists(Program) && fs::exists(Help) && fs::exists(Package))
        << "build qeltoner and package_tnsetup first";
  }

  void TearDown() override {
    // This also runs after a failed assertion, so no tone generator outlives its test.
    for (pid_t pid : Started) StopProgram(pid);
  }

  // Sets both paths together, because the program is expected in the qeltone directory below the
  // data home. A test that wants another data home calls this before it starts anything.
  void SetDataHome(const fs::path& dataHome) {
    DataHome = dataHome;
    InstallDir = dataHome / "qeltone";
  }

  // The roles in this process, with the texts of the message boxes they show.
  static InstallRoleResult RunRolesShowing(const fs::path& programFile, std::vector<std::string>& shown) {
    // The observer holds a reference to the caller's list, so it is removed again before this
    // function returns.
    platform::SetMessageBoxObserverForTesting([&](const std::string&, const std::string& text) {
      shown.push_back(text);
    });
    const InstallRoleResult result = HandleInstallRoles(programFile.string());
    platform::SetMessageBoxObserverForTesting({});
    return result;
  }

  // The variables the children see; the in-process installer reads the same.
  std::vector<std::string> Environment() const {
    // A map holds each name once, so the values set below replace inherited ones. Two entries of
    // the same name would leave it to the child which one it finds.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["XDG_DATA_HOME"] = DataHome;
    vars["XDG_CONFIG_HOME"] = Root / "config";
    vars["QT_QPA_PLATFORM"] = "offscreen";
    // Must follow the assignment above. With DISPLAY and WAYLAND_DISPLAY erased too, the child
    // then has no platform to show a window on.
    if (!WithDisplay) vars.erase("QT_QPA_PLATFORM");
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
    Folder.Set("XDG_DATA_HOME", DataHome);
    Folder.Set("XDG_CONFIG_HOME", Root / "config");
    Folder.Set("QELTONE_TEST_MARKER", Marker());
  }

  fs::path Marker() const { return Root / "marker"; }

  // Starts `program` in `cwd` without a shell; returns its pid.
  pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
    // Each start truncates this file, so it holds the messages of the latest child and must be
    // read before the next one starts.
    const fs::path errors = Root / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The directory changes in the child alone; the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // The pointers lead into argStrings, which must not grow or go away between here and
    // posix_spawn. The same holds for envStrings and envp.
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto envStrings = Environment();
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not set errno. The program is named by
    // its path, with no search through PATH and no shell to interpret the arguments.
    const int error = posix_spawn(&pid, argv[0], &actions, testchild::DefaultSignals().Get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return error == 0 ? pid : -1;
  }

  ChildResult Run(const fs::path& program, const std::vector<std::string>& args = {},
                  fs::path cwd = {}) {
    // The default directory is not the program's own, so a role that looked for its files in the
    // current directory would fail.
    if (cwd.empty()) cwd = Root / "elsewhere";
    ChildResult result;
    const pid_t pid = Spawn(program, args, cwd);
    if (pid < 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Polls so that a child that hangs can be killed after 120 seconds; a blocking wait would hang
    // the whole test run.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << program << " did not end";
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.ErrorOutput = ReadFile(Root / "stderr");
    return result;
  }

  // Waits for a tone generator to report its start in the marker file and
  // returns its pid and argument 1; -1 when none came.
  pid_t AwaitStart(std::string* argument = nullptr, std::size_t index = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The marker is read from its beginning on each pass, and the starts in it are counted anew.
      // Index 0 is therefore the first start since the marker was last removed, and index 1 the
      // second.
      std::istringstream lines(ReadFile(Marker()));
      std::string line;
      std::size_t seen = 0;
      std::string args;
      bool haveArgs = false;
      while (std::getline(lines, line)) {
        // A start is an args line followed by a pid line. "args /install" yields "/install", and a
        // bare "args" means that no argument was given.
        if (line.rfind("args ", 0) == 0 || line == "args") {
          args = line.size() > 5 ? line.substr(5) : "";
          haveArgs = true;
        } else if (line.rfind("pid ", 0) == 0 && haveArgs) {
          if (seen++ == index) {
            const pid_t pid = std::stoi(line.substr(4));
            // Registered here so that TearDown stops the program even if the caller's next check
            // fails.
            Started.push_back(pid);
            if (argument != nullptr) *argument = args;
            return pid;
          }
          // The next pid line needs an args line of its own before it counts as a start.
          haveArgs = false;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no program reported its start in " << Marker();
    return -1;
  }

  static fs::path CurrentDirectoryOf(pid_t pid) {
    // On Linux this link names the current directory of a running process, so the process must
    // still be alive.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd");
  }

  static void StopProgram(pid_t pid) {
    // For kill, 0 means the whole process group and -1 every process it may signal, so a failed
    // start must not get that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Our own child is reaped here; a grandchild goes to whoever adopted it.
    waitpid(pid, nullptr, 0);
  }

  // A copy of `from` under `name` in its own directory.
  fs::path CopyAs(const fs::path& from, const std::string& name, const std::string& dir = "bin") {
    fs::create_directories(Root / dir);
    const fs::path to = Root / dir / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The copy is executed directly and needs its execute bits whatever the mode of the source
    // file.
    fs::permissions(to, fs::perms(0755));
    return to;
  }

  fs::path MakePackage(const std::string& name, const fs::path& program, const fs::path& help) {
    fs::create_directories(Root / "pkg");
    const fs::path output = Root / "pkg" / name;
    // A package is the program, then the manual, then the length of the program in four bytes. The
    // build's own tool makes it, so the tests cover that tool together with the installer.
    ChildResult made = Run(SourceDir() / "tools" / "make-package", {program, help, output});
    EXPECT_EQ(made.ExitCode, 0) << made.ErrorOutput;
    return output;
  }

  void ExpectInstalled(const std::string& what) {
    const std::string program = ReadFile(Program);
    EXPECT_EQ(ReadFile(InstallDir / "qeltoner.exe"), program) << what;
    // The uninstaller is the same program under another name, since the name alone chooses the
    // role.
    EXPECT_EQ(ReadFile(InstallDir / "uninst.exe"), program) << what;
    EXPECT_EQ(ReadFile(InstallDir / "qeltone.hlp"), ReadFile(Help)) << what;
    EXPECT_EQ(ModeOf(InstallDir / "qeltoner.exe"), 0755u) << what;
    EXPECT_EQ(ModeOf(InstallDir / "uninst.exe"), 0755u) << what;
  }

  void ExpectStartedWithInstall(std::size_t index = 0) {
    std::string argument;
    const pid_t pid = AwaitStart(&argument, index);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(argument, "/install");
    // The link to the running file shows that the installed copy was started and not the package.
    // The program must also have moved from the installer's directory to its own.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), InstallDir / "qeltoner.exe");
    EXPECT_EQ(CurrentDirectoryOf(pid), InstallDir);
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  fs::path Root, DataHome, InstallDir, Program, Help, Package;
  std::vector<pid_t> Started;
  // False leaves QT_QPA_PLATFORM out of the children's variables, for a role that has to work
  // without a display.
  bool WithDisplay = true;
};

TEST_F(RolesTest, InstallerNamesInstallAndStartTheProgram) {
  for (const char* name : {"SETUP.EXE", "Setup.exe", "TNSETUP.EXE", "setup"}) {
    // Without this, the files of the previous name would satisfy the checks even if the present
    // one installed nothing.
    fs::remove_all(InstallDir);
    const fs::path installer = CopyAs(Package, name);
    // The installer's own arguments must not be passed on; the started program is expected to get
    // /install.
    const auto result = Run(installer, {"/start", "anything"});
    EXPECT_EQ(result.ExitCode, 0) << name << ": " << result.ErrorOutput;
    ExpectInstalled(name);
    ExpectStartedWithInstall();
    for (pid_t pid : Started) StopProgram(pid);
    Started.clear();
    // AwaitStart looks for the first start in the marker, so an old entry would be taken for the
    // program of the next round.
    fs::remove(Marker());
  }
}

TEST_F(RolesTest, InstallingOverAnInstallationRewritesAllThreeFiles) {
  fs::create_directories(InstallDir);
  // The old files are 5000 bytes longer than the program, so a copy that wrote over them without
  // shortening them would leave a tail of z. The narrow mode set below must give way to 0755 too.
  for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"})
    WriteFile(InstallDir / name, std::string(fs::file_size(Program) + 5000, 'z'));
  fs::permissions(InstallDir / "qeltoner.exe", fs::perms(0600));
  const auto result = Run(CopyAs(Package, "tnsetup"));
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  ExpectInstalled("over an older installation");
  ExpectStartedWithInstall();
}

TEST_F(RolesTest, AnEmptyHelpPartLeavesTheHelpFileAsItWasAndSaysSo) {
  WriteFile(Root / "empty.hlp", "");
  const fs::path installer = MakePackage("setup", Program, Root / "empty.hlp");
  // With an empty manual only the program and the four-byte length remain.
  EXPECT_EQ(fs::file_size(installer), fs::file_size(Program) + 4);
  UseEnvironmentHere();

  std::vector<std::string> shown;
  auto result = RunRolesShowing(installer, shown);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(ReadFile(InstallDir / "qeltoner.exe"), ReadFile(Program));
  EXPECT_FALSE(fs::exists(InstallDir / "qeltone.hlp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("The package holds no manual"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("installed without one"), std::string::npos) << shown[0];
  ExpectStartedWithInstall(0);

  WriteFile(InstallDir / "qeltone.hlp", "the old manual");
  // The observer appends, so the message of the first run has to go before messages are counted
  // again.
  shown.clear();
  result = RunRolesShowing(installer, shown);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(ReadFile(InstallDir / "qeltone.hlp"), "the old manual");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("was kept"), std::string::npos) << shown[0];
  // The marker now holds both starts, and index 1 asks for the second.
  ExpectStartedWithInstall(1);
}

TEST_F(RolesTest, MakePackageRefusesAProgramOf2GiB) {
  const fs::path big = Root / "big.exe";
  WriteFile(big, "");
  // 2147483648 is one more than a signed 32-bit length can hold; stored in the trailer it would
  // come back negative.
  fs::resize_file(big, 2147483648u);  // sparse: no disk space needed
  const auto result = Run(SourceDir() / "tools" / "make-package", {big, Help, Root / "out"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.ErrorOutput.find("2 GiB"), std::string::npos) << result.ErrorOutput;
  EXPECT_FALSE(fs::exists(Root / "out"));
}

TEST_F(RolesTest, PathsWithShellSyntaxInstallAndStart) {
  // Legal in a Linux file name, yet a shell would act on the quotes, the semicolon and both
  // command substitutions. If it did, touch would leave a file in the current directory of that
  // shell.
  SetDataHome(Root / "we ird 'q' \"d\" $(touch pwned) `touch pwned2`; x");
  const auto result = Run(CopyAs(Package, "setup.exe"));
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  ExpectInstalled("shell syntax in the path");
  ExpectStartedWithInstall();
  // These are the directories in which the processes involved run, the test process included.
  for (const fs::path& dir : {Root / "elsewhere", InstallDir, Root / "bin", fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "pwned")) << dir;
    EXPECT_FALSE(fs::exists(dir / "pwned2")) << dir;
  }
}

TEST_F(RolesTest, AFailedCopyIsReportedWhileTheOtherCopiesAndTheStartHappen) {
  fs::create_directories(InstallDir / "uninst.exe");  // cannot be replaced by a file
  UseEnvironmentHere();
  std::vector<std::string> shown;
  const fs::path before = fs::current_path();
  const auto result = RunRolesShowing(CopyAs(Package, "setup"), shown);

  EXPECT_TRUE(result.RoleRan);
  // The exit code reports the failed copy, although the other two files are installed and the
  // program is started.
  EXPECT_NE(result.ExitCode, 0);
  EXPECT_EQ(fs::current_path(), before) << "the installer leaves the current directory alone";
  EXPECT_EQ(ReadFile(InstallDir / "qeltoner.exe"), ReadFile(Program));
  EXPECT_EQ(ReadFile(InstallDir / "qeltone.hlp"), ReadFile(Help));
  EXPECT_TRUE(fs::is_directory(InstallDir / "uninst.exe"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("uninst.exe"), std::string::npos) << shown[0];
  ExpectStartedWithInstall();
}

TEST_F(RolesTest, MalformedPackagesInstallNothingAndSaySo) {
  const std::string image = Pattern(1000);
  const std::string help = "HELP";
  // Image and manual make 1004 bytes before the trailer, so 1005 is the smallest length that
  // reaches too far. The first two packages cannot even hold the four bytes of a length.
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
    fs::create_directories(Root / "bad");
    WriteFile(Root / "bad" / "setup.exe", bytes);
    std::vector<std::string> shown;
    const auto result = RunRolesShowing(Root / "bad" / "setup.exe", shown);
    EXPECT_TRUE(result.RoleRan) << what;
    EXPECT_NE(result.ExitCode, 0) << what;
    // The package is checked before the installation directory is created, so a refusal leaves no
    // empty directory either.
    EXPECT_FALSE(fs::exists(InstallDir)) << what;
    ASSERT_EQ(shown.size(), 1u) << what;
    EXPECT_NE(shown[0].find("not a valid installation package"), std::string::npos) << shown[0];
    EXPECT_EQ(fs::current_path(), before) << what;
  }

  // A file that cannot be opened at all.
  std::vector<std::string> shown;
  // The role follows from the name alone, so a path that leads nowhere still runs as an installer
  // and reports the same error.
  const auto missing = RunRolesShowing(Root / "bad" / "gone" / "TNSETUP.EXE", shown);
  EXPECT_NE(missing.ExitCode, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("not a valid installation package"), std::string::npos) << shown[0];
  EXPECT_FALSE(fs::exists(InstallDir));
}

// The length field must cut the package exactly behind a whole program; any
// other length would put a cut or padded program over a working install.
TEST_F(RolesTest, APackageWhoseLengthIsNotAWholeProgramLeavesTheInstallAsItWas) {
  fs::create_directories(InstallDir);
  // A short text in place of each file makes any replacement visible.
  for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"}) WriteFile(InstallDir / name, "working");
  const std::string program = ReadFile(Program), help = ReadFile(Help);
  const auto size = static_cast<int32_t>(program.size());
  // These lengths all lie inside the package, so a range check passes them. The bytes they cut off
  // must be examined too: one byte less or more than the program is refused, and so is the right
  // number of bytes with other content.
  const std::map<std::string, std::string> packages = {
      {"length inside the program", program + help + LittleEndian(1000)},
      {"one byte short", program + help + LittleEndian(size - 1)},
      {"one byte of the manual too", program + help + LittleEndian(size + 1)},
      {"not a program", std::string(size, 'x') + help + LittleEndian(size)},
  };
  UseEnvironmentHere();
  for (const auto& [what, bytes] : packages) {
    fs::create_directories(Root / "bad");
    WriteFile(Root / "bad" / "setup", bytes);
    std::vector<std::string> shown;
    const auto result = RunRolesShowing(Root / "bad" / "setup", shown);
    EXPECT_NE(result.ExitCode, 0) << what;
    ASSERT_EQ(shown.size(), 1u) << what;
    EXPECT_NE(shown[0].find("are not a whole program"), std::string::npos) << shown[0];
    for (const char* name : {"qeltoner.exe", "uninst.exe", "qeltone.hlp"})
      EXPECT_EQ(ReadFile(InstallDir / name), "working") << what << ": " << name;
  }
  EXPECT_FALSE(fs::exists(Marker())) << "no program was started";
}

TEST_F(RolesTest, AProgramWithoutATrailerUnderAnInstallerNameSaysSoOnStandardError) {
  // The message box then waits for its OK, so the test stops the installer
  // once it has spoken; the exit code is checked in-process above.
  const pid_t pid = Spawn(CopyAs(Program, "setup"), {}, Root / "elsewhere");
  // This installer does not end by itself, so it is registered before any check.
  Started.push_back(pid);
  std::string errors;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (errors.find("not a valid installation package") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    errors = ReadFile(Root / "stderr");
  }
  EXPECT_NE(errors.find("not a valid installation package"), std::string::npos) << errors;
  int status = 0;
  // A result of 0 means that the child exists and has not ended.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it waits for the message box to be answered";
  EXPECT_FALSE(fs::exists(InstallDir));
}

TEST_F(RolesTest, UninstallerDeletesProgramAndHelpOnly) {
  ASSERT_EQ(Run(CopyAs(Package, "setup")).ExitCode, 0);
  ExpectStartedWithInstall();
  for (pid_t pid : Started) StopProgram(pid);
  // The processes are already reaped, and the system may give their numbers to others, so TearDown
  // must not signal them again.
  Started.clear();
  WriteFile(Root / "config" / "qeltone" / "tone.ini", "[tone]\n");
  // Decoys in the current directory stay: only the uninstaller's own goes.
  WriteFile(Root / "elsewhere" / "qeltoner.exe", "decoy");
  WriteFile(Root / "elsewhere" / "qeltone.hlp", "decoy");
  WriteFile(InstallDir / "other.txt", "mine");

  // The second run finds both files already gone, which counts as success. The uninstaller itself
  // stays, or there would be nothing to run twice.
  for (int run = 0; run < 2; ++run) {
    // Run starts it in elsewhere, beside the decoys, and the argument must not turn it into
    // anything but the uninstaller.
    const auto result = Run(InstallDir / "uninst.exe", {"/install"});
    EXPECT_EQ(result.ExitCode, 0) << "run " << run << ": " << result.ErrorOutput;
    EXPECT_FALSE(fs::exists(InstallDir / "qeltoner.exe"));
    EXPECT_FALSE(fs::exists(InstallDir / "qeltone.hlp"));
    EXPECT_TRUE(fs::exists(InstallDir / "uninst.exe"));
    EXPECT_TRUE(fs::exists(InstallDir / "other.txt"));
    EXPECT_TRUE(fs::exists(Root / "config" / "qeltone" / "tone.ini"));
    EXPECT_EQ(ReadFile(Root / "elsewhere" / "qeltoner.exe"), "decoy");
    EXPECT_EQ(ReadFile(Root / "elsewhere" / "qeltone.hlp"), "decoy");
  }
}

TEST_F(RolesTest, UninstallerRunsWithoutADisplayAndReportsOnStandardError) {
  WithDisplay = false;   // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
  const fs::path uninstaller = CopyAs(Program, "uninst.exe");
  WriteFile(Root / "bin" / "qeltoner.exe", "old");
  // A directory with something in it can be removed neither as a file nor as an empty directory,
  // so this fails even for root.
  fs::create_directories(Root / "bin" / "qeltone.hlp" / "inside");   // cannot be deleted
  auto result = Run(uninstaller);
  // One file that cannot be deleted sets the exit code but does not keep the other from being
  // deleted.
  EXPECT_EQ(result.ExitCode, 1) << result.ErrorOutput;
  EXPECT_FALSE(fs::exists(Root / "bin" / "qeltoner.exe"));
  EXPECT_NE(result.ErrorOutput.find("cannot delete " + (Root / "bin" / "qeltone.hlp").string()), std::string::npos)
      << result.ErrorOutput;
  // A complaint about a display would mean that the uninstaller had tried to start the graphical
  // part.
  EXPECT_EQ(result.ErrorOutput.find("display"), std::string::npos) << result.ErrorOutput;

  fs::remove_all(Root / "bin" / "qeltone.hlp");
  result = Run(uninstaller);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_EQ(result.ErrorOutput, "");
}

TEST_F(RolesTest, UninstallerUnderAnyCaseAndOddDirectoryName) {
  // Besides shell syntax the name has a backslash, which SplitPath takes for a separator although
  // it is an ordinary character here. The slash after it comes last, so the directory part stays
  // whole.
  const std::string dir = "bin $(x) \"q\" 'a'\\b";
  const fs::path uninstaller = CopyAs(Program, "UNINST.EXE", dir);
  WriteFile(Root / dir / "qeltoner.exe", "old");
  WriteFile(Root / dir / "qeltone.hlp", "old");
  const auto result = Run(uninstaller);
  EXPECT_EQ(result.ExitCode, 0) << result.ErrorOutput;
  EXPECT_FALSE(fs::exists(Root / dir / "qeltoner.exe"));
  EXPECT_FALSE(fs::exists(Root / dir / "qeltone.hlp"));
  EXPECT_TRUE(fs::exists(uninstaller));
}

TEST_F(RolesTest, OtherNamesRunTheToneGeneratorInTheProgramsDirectory) {
  for (const char* name : {"setup2.exe", "qeltoner.exe"}) {
    const fs::path program = CopyAs(Program, name);
    // Started outside its own directory, so finding it in bin later proves that it went there
    // itself.
    const pid_t pid = Spawn(program, {"/start"}, Root / "elsewhere");
    Started.push_back(pid);
    std::string argument;
    const pid_t reported = AwaitStart(&argument);
    // Equal pids show that the tone generator runs in the spawned process, without starting
    // another.
    EXPECT_EQ(reported, pid) << name;
    EXPECT_EQ(argument, "/start") << name;
    EXPECT_EQ(CurrentDirectoryOf(pid), Root / "bin") << name;
    EXPECT_FALSE(fs::exists(InstallDir)) << name;
    for (pid_t p : Started) StopProgram(p);
    Started.clear();
    fs::remove(Marker());
  }
}

}  // namespace
