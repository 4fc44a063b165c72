// The launcher server, with the base directories in a temporary home whose
// path holds characters that a shell or a desktop entry would take as
// syntax, and the files it writes checked by the desktop's own tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install/progman_group.h"
#include "platform/core/atoms.h"
#include "platform/core/global_memory.h"
#include "platform/core/paths.h"
#include "platform/gui/launcher_server.h"
#include "platform/gui/messages.h"
#include "res/resources.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string CommandText =
    R"([CreateGroup("Qelsonic",1)][AddItem("\qeltone\qeltoner.exe","Tone Generator")])";

std::string ReadFile(const fs::path& path) { return testfiles::ReadFile(path.string()); }

struct RunResult {
  int Status = -1;
  std::string Output;
};

// Runs argv[0] from PATH without a shell; stdout and stderr together.
RunResult RunTool(const std::vector<std::string>& argv, const fs::path& scratch) {
  const fs::path out = scratch / "run-output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  RunResult result;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.Output = ReadFile(out);
  fs::remove(out);
  return result;
}

// A string value of a desktop entry, unescaped.
std::string UnescapeString(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Exec= as a launcher reads it: string unescaping, then arguments split at
// blanks with double-quoted ones unquoted, then "%%" made '%'.
std::optional<std::vector<std::string>> ParseExec(const std::string& value) {
  const std::string s = UnescapeString(value);
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else if (c == '"') {
      inArg = true;
      for (++i;; ++i) {
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '"') break;
        if (s[i] == '\\') {
          if (i + 1 >= s.size() || std::string("\"`$\\").find(s[i + 1]) == std::string::npos) return std::nullopt;
          ++i;
        }
        arg += s[i];
      }
    } else {
      if (std::string("\"'\\><~|&;$*?#()`").find(c) != std::string::npos) return std::nullopt;
      arg += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(arg);
  for (std::string& a : args) {
    std::string expanded;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == '%') {
        if (i + 1 >= a.size() || a[i + 1] != '%') return std::nullopt;
        ++i;
      }
      expanded += a[i];
    }
    a = expanded;
  }
  return args;
}

std::map<std::string, std::string> Keys(const fs::path& entry) {
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadFile(entry));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

class LauncherServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("launcher-test");
    ASSERT_FALSE(Root.empty());
    // No '%': GLib looks for the program before it undoes "%%", so
    // `gio launch` could not run an entry in such a directory.
    Home = Root / "my \"home\" 'x' $(touch pwned) `id` back\\slash";
    DataHome = Home / "data";
    ConfigHome = Home / "config";
    fs::create_directories(DataHome);
    fs::create_directories(ConfigHome);
    Folder.Set("XDG_DATA_HOME", DataHome);
    Folder.Set("XDG_CONFIG_HOME", ConfigHome);
  }
  void TearDown() override { platform::ProcessMessages(); }

  fs::path Entry(const std::string& name = "qelsonic-tone-generator.desktop") const {
    return DataHome / "applications" / name;
  }
  fs::path Directory() const { return DataHome / "desktop-directories" / "qelsonic-qelsonic.directory"; }
  fs::path Menu() const { return ConfigHome / "menus" / "applications-merged" / "qelsonic-qelsonic.menu"; }

  // Every file under the temporary home, with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(Home))
      if (f.is_regular_file()) files[f.path().string()] = ReadFile(f.path());
    return files;
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  fs::path Root, Home, DataHome, ConfigHome;
};

TEST_F(LauncherServerTest, WritesAGroupAndAnEntryThatTheDesktopToolsAccept) {
  platform::LauncherServer server;
  ASSERT_TRUE(server.Execute(CommandText));

  for (const fs::path& file : {Entry(), Directory()}) {
    const RunResult validate = RunTool({"desktop-file-validate", file.string()}, Root);
    EXPECT_EQ(validate.Status, 0) << file << "\n" << validate.Output;
    EXPECT_EQ(validate.Output, "") << file;
  }
  const RunResult xmllint = RunTool({"xmllint", "--noout", "--nonet", Menu().string()}, Root);
  if (xmllint.Status == -1 && xmllint.Output.empty()) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(xmllint.Status, 0) << xmllint.Output;

  EXPECT_EQ(ReadFile(Menu()),
            "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
            "    \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
            "<Menu>\n"
            "    <Name>Applications</Name>\n"
            "    <Menu>\n"
            "        <Name>qelsonic-qelsonic</Name>\n"
            "        <Directory>qelsonic-qelsonic.directory</Directory>\n"
            "        <Include>\n"
            "            <Filename>qelsonic-tone-generator.desktop</Filename>\n"
            "        </Include>\n"
            "    </Menu>\n"
            "</Menu>\n");
  auto keys = Keys(Entry());
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Tone Generator");
  EXPECT_EQ(keys["Terminal"], "false");
  EXPECT_EQ(keys.count("Categories"), 0u) << "its group files it, not a category";
  EXPECT_FALSE(keys["Icon"].empty());
  EXPECT_EQ(Keys(Directory())["Name"], "Qelsonic");
}

// The menu a desktop shows, as a freedesktop menu implementation (pyxdg's)
// builds it from the desktop's own applications.menu, which files programs
// under Multimedia by their categories, and the files the launcher wrote.
TEST_F(LauncherServerTest, TheItemShowsOnceInItsGroupAndNotAgainUnderItsCategory) {
  platform::LauncherServer server;
  ASSERT_TRUE(server.Execute(CommandText));
  const fs::path system = Root / "xdg";
  fs::create_directories(system / "menus");
  fs::create_directories(Root / "share" / "applications");
  testfiles::WriteFile((system / "menus" / "applications.menu").string(),
                       "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       "    \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
                       "<Menu>\n"
                       "  <Name>Applications</Name>\n"
                       "  <DefaultAppDirs/>\n"
                       "  <DefaultDirectoryDirs/>\n"
                       "  <DefaultMergeDirs/>\n"
                       "  <Menu><Name>Multimedia</Name>\n"
                       "    <Include><And><Category>AudioVideo</Category></And></Include></Menu>\n"
                       "  <Menu><Name>Other</Name><OnlyUnallocated/><Include><All/></Include></Menu>\n"
                       "</Menu>\n");
  Folder.Set("XDG_CONFIG_DIRS", system.string());
  Folder.Set("XDG_DATA_DIRS", (Root / "share").string());
  Folder.Set("XDG_MENU_PREFIX", "");
  const RunResult menu = RunTool({"/usr/bin/python3", "-c",
                                  "import xdg.Menu\n"
                                  "def walk(m, path):\n"
                                  "    for e in m.getEntries():\n"
                                  "        if isinstance(e, xdg.Menu.Menu): walk(e, path + e.getName() + '/')\n"
                                  "        else: print(path + e.DesktopFileID)\n"
                                  "walk(xdg.Menu.parse(), '')\n"},
                                 Root);
  EXPECT_EQ(menu.Status, 0) << menu.Output;
  EXPECT_EQ(menu.Output, "Qelsonic/qelsonic-tone-generator.desktop\n");
}

TEST_F(LauncherServerTest, ExecStartsTheInstalledProgramWithItsArguments) {
  // A stand-in for the installed program that records how it was started.
  const fs::path install = InstallDirectory();
  ASSERT_EQ(install, DataHome / "qeltone");
  fs::create_directories(install);
  const fs::path program = install / "qeltoner.exe";
  const fs::path record = Root / "argv";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ARGV_RECORD\"\n";
  fs::permissions(program, fs::perms::owner_all);
  setenv("ARGV_RECORD", record.c_str(), 1);

  struct Case {
    const char* CommandLine;
    std::vector<std::string> Args;
  } cases[] = {
      {R"(\qeltone\qeltoner.exe)", {}},
      {R"(C:\QELTONE\qeltoner.exe /start)", {"/start"}},
      {R"(/qeltone/qeltoner.exe  100%  $HOME)", {"100%", "$HOME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    platform::LauncherServer server;
    ASSERT_TRUE(server.Execute(std::string("[CreateGroup(Qelsonic)][AddItem(\"") + c.CommandLine + "\",Tone Generator)]"));
    const RunResult validate = RunTool({"desktop-file-validate", Entry().string()}, Root);
    EXPECT_EQ(validate.Status, 0) << validate.Output;

    const std::optional<std::vector<std::string>> argv = ParseExec(Keys(Entry())["Exec"]);
    ASSERT_TRUE(argv) << Keys(Entry())["Exec"];
    std::vector<std::string> expected{program.string()};
    expected.insert(expected.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(*argv, expected);

    fs::remove(record);
    std::vector<char*> args;
    for (const std::string& a : *argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string recorded;
    for (const std::string& a : expected) recorded += a + "\n";
    EXPECT_EQ(ReadFile(record), recorded);

    // The desktop's own launcher reads the entry the same way.
    fs::remove(record);
    const RunResult gio = RunTool({"gio", "launch", Entry().string()}, Root);
    if (gio.Status == -1) continue;  // GLib's tools are not installed
    EXPECT_EQ(gio.Status, 0) << gio.Output;
    for (int i = 0; i < 100 && ReadFile(record) != recorded; ++i) usleep(50000);  // started detached
    EXPECT_EQ(ReadFile(record), recorded);
  }
  unsetenv("ARGV_RECORD");
}

TEST_F(LauncherServerTest, TitlesAreEscapedSoThatTheyStayOneValue) {
  platform::LauncherServer server;
  const std::string title = " Tone\\Gen\nExec=rm -rf ~\tx";
  ASSERT_TRUE(server.Execute("[CreateGroup(Qelsonic)][AddItem(\"\\qeltone\\qeltoner.exe\",\"" + title + "\")]"));
  const fs::path entry = Entry("qelsonic-tone-gen-exec-rm-rf-x.desktop");
  const RunResult validate = RunTool({"desktop-file-validate", entry.string()}, Root);
  EXPECT_EQ(validate.Status, 0) << validate.Output;
  auto keys = Keys(entry);
  EXPECT_EQ(UnescapeString(keys["Name"]), title);
  EXPECT_EQ(ParseExec(keys["Exec"]), (std::vector<std::string>{(DataHome / "qeltone" / "qeltoner.exe").string()}));
}

TEST_F(LauncherServerTest, AControlCharacterInTheInstallDirectoryWritesNothing) {
  const fs::path odd = Home / "da\x01ta";
  fs::create_directories(odd);
  setenv("XDG_DATA_HOME", odd.c_str(), 1);
  platform::LauncherServer server;
  EXPECT_FALSE(server.Execute(CommandText));
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(LauncherServerTest, TheLongestTitleThatFitsWritesFilesThatValidate) {
  platform::LauncherServer server;
  // "qelsonic-" + 237 + ".desktop" is 254 bytes, within a file name's 255.
  const std::string title = std::string(236, 'T') + "\xc3\xa9" + "x";
  ASSERT_TRUE(server.Execute("[CreateGroup(Qelsonic)][AddItem(\"\\qeltone\\qeltoner.exe\"," + title + ")]"));
  for (const auto& [path, bytes] : Snapshot()) {
    if (!path.ends_with(".desktop") && !path.ends_with(".directory")) continue;
    const RunResult validate = RunTool({"desktop-file-validate", path}, Root);
    EXPECT_EQ(validate.Status, 0) << path << "\n" << validate.Output;
  }
  EXPECT_EQ(UnescapeString(Keys(Entry("qelsonic-" + std::string(236, 't') + "-x.desktop"))["Name"]), title);
}

TEST_F(LauncherServerTest, RunningAgainRewritesTheSameBytesAndKeepsOtherItems) {
  {
    platform::LauncherServer server;
    ASSERT_TRUE(server.Execute(CommandText));
  }
  const auto first = Snapshot();
  {
    platform::LauncherServer server;
    ASSERT_TRUE(server.Execute(CommandText));
  }
  EXPECT_EQ(Snapshot(), first);

  // A later program run adding to the group keeps what is in it.
  platform::LauncherServer server;
  ASSERT_TRUE(server.Execute(R"([CreateGroup("Qelsonic")] [ AddItem ( "\qeltone\readme.exe" , Read Me ) ])"));
  ASSERT_TRUE(server.Execute(R"([AddItem("\qeltone\third.exe","Third")])")) << "adds to the current group";
  const std::string menu = ReadFile(Menu());
  const auto a = menu.find("<Filename>qelsonic-tone-generator.desktop</Filename>");
  const auto b = menu.find("<Filename>qelsonic-read-me.desktop</Filename>");
  const auto c = menu.find("<Filename>qelsonic-third.desktop</Filename>");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << menu;
  EXPECT_TRUE(fs::exists(Entry("qelsonic-read-me.desktop")));
}

// A client window that sends its own command blocks and keeps the answers.
struct Client : MessageTarget {
  Client() : Window(CreateWindowHandle(*this, false)) {}
  ~Client() override { DestroyWindowHandle(Window); }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_DDE_ACK) {
      Acks.push_back({static_cast<HWND>(wParam), LOWORD(lParam), HIWORD(lParam)});
      AckAtoms.push_back({GlobalGetAtomName(LOWORD(lParam), Name, sizeof Name) ? Name : "",
                          GlobalGetAtomName(HIWORD(lParam), Name, sizeof Name) ? Name : ""});
    }
    return 0;
  }
  struct Ack {
    HWND From;
    WORD Low, High;
  };
  HWND Window;
  char Name[256];
  std::vector<Ack> Acks;
  std::vector<std::pair<std::string, std::string>> AckAtoms;
};

HGLOBAL Block(const std::string& text) {
  const HGLOBAL block = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, static_cast<DWORD>(text.size() + 1));
  std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  return block;
}

TEST_F(LauncherServerTest, RefusedCommandTextsChangeNothingAndAreAcknowledgedNegatively) {
  platform::LauncherServer server;
  Client client;
  ASSERT_TRUE(server.Execute(CommandText));
  const auto before = Snapshot();

  const char* texts[] = {
      R"c([CreateGroup("Evil",1)][AddItem("\qeltone\qeltoner.exe","Tone Generator")")c",  // no closing bracket
      R"(CreateGroup("Evil"))",
      R"([CreateGroup("Evil")][DeleteGroup("Qelsonic")])",
      R"([CreateGroup("Evil)][AddItem("\qeltone\qeltoner.exe","Tone Generator")])",
      R"([CreateGroup("Evil")][AddItem("\qeltone\qeltoner.exe")])",
      R"([CreateGroup("Evil")][AddItem("\windows\system\cmd.exe","Tone Generator")])",
      R"([CreateGroup("Evil")][AddItem("\qeltone\..\..\..\bin\sh","Tone Generator")])",
      R"([CreateGroup("Evil")][AddItem("qeltoner.exe","Tone Generator")])",
      R"([CreateGroup("Evil")][AddItem("\qeltone\","Tone Generator")])",
      R"([CreateGroup("Evil")][AddItem("\qeltone\qeltoner.exe","")])",
      R"([CreateGroup("")])",
      "[CreateGroup(\"Evil\")][AddItem(\"\\qeltone\\qeltoner.exe\",\"Tone \xff\")]",  // not UTF-8
      "[CreateGroup(\"Evil\")][AddItem(\"\\qeltone\\qeltoner.exe\",\"Tone \xc3\")]",  // cut in a character
      "[CreateGroup(\"Evil \xe2\x82\")]",
      "[CreateGroup(\"Evil\")][AddItem(\"\\qeltone\\qeltoner.exe /start\x01x\",\"Tone\")]",  // control character
      "[CreateGroup(\"Evil\")][AddItem(\"\\qeltone\\qeltoner.exe \x7f\",\"Tone\")]",
      R"([CreateGroup("Evil")]x)",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const HGLOBAL block = Block(text);
    client.Acks.clear();
    PostMessage(server.Handle(), WM_DDE_EXECUTE, client.Window, MAKELPARAM(0, block));
    platform::ProcessMessages();
    ASSERT_EQ(client.Acks.size(), 1u);
    EXPECT_EQ(client.Acks[0].From, server.Handle());
    EXPECT_EQ(client.Acks[0].Low, 0) << "negative acknowledgement";
    EXPECT_EQ(client.Acks[0].High, block);
    EXPECT_EQ(GlobalSize(block), 0u) << "the server frees the block";
    EXPECT_EQ(Snapshot(), before);
  }

  // A title too long for a file name of its own: neither entry nor menu.
  EXPECT_FALSE(server.Execute("[CreateGroup(Evil)][AddItem(\"\\qeltone\\qeltoner.exe\"," + std::string(250, 't') + ")]"));
  EXPECT_EQ(Snapshot(), before);

  // An item needs a group, made in the same text or an earlier one.
  platform::LauncherServer fresh;
  EXPECT_FALSE(fresh.Execute(R"([AddItem("\qeltone\qeltoner.exe","Tone Generator")])"));
  EXPECT_EQ(Snapshot(), before);

  const HGLOBAL block = Block(CommandText);
  client.Acks.clear();
  PostMessage(server.Handle(), WM_DDE_EXECUTE, client.Window, MAKELPARAM(0, block));
  platform::ProcessMessages();
  ASSERT_EQ(client.Acks.size(), 1u);
  EXPECT_EQ(client.Acks[0].Low, 0x8000) << "positive acknowledgement";
  EXPECT_EQ(GlobalSize(block), 0u);
}

// The last file of a text cannot be written (a folder holds its name): the
// entry it rewrote is as it was and the files it made are gone.
TEST_F(LauncherServerTest, AWriteThatFailsTakesBackTheFilesWrittenBeforeIt) {
  platform::LauncherServer server;
  ASSERT_TRUE(server.Execute(CommandText));
  fs::create_directory(Menu().parent_path() / "other-other.menu");
  const auto before = Snapshot();

  EXPECT_FALSE(server.Execute(R"([CreateGroup("Qelsonic")][AddItem("\qeltone\qeltoner.exe /start","Tone Generator")])"
                              R"([CreateGroup("Other")][AddItem("\qeltone\qeltoner.exe","Tone")])"));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(DataHome / "desktop-directories" / "other-other.directory"));
}

TEST_F(LauncherServerTest, AnswersInitiatesForProgmanOnly) {
  platform::LauncherServer server;
  struct Case {
    const char* Application;  // null: the null atom, any application
    const char* Topic;
    bool Answered;
  } cases[] = {
      {"PROGMAN", "PROGMAN", true}, {"progman", "Progman", true}, {nullptr, nullptr, true},
      {"PROGMAN", nullptr, true},   {"Excel", "PROGMAN", false},  {"PROGMAN", "System", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Application ? c.Application : "(any)") + "|" + (c.Topic ? c.Topic : "(any)"));
    Client client;
    const ATOM application = c.Application ? GlobalAddAtom(c.Application) : 0;
    const ATOM topic = c.Topic ? GlobalAddAtom(c.Topic) : 0;
    SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, client.Window, MAKELPARAM(application, topic));
    if (topic) GlobalDeleteAtom(topic);
    if (application) GlobalDeleteAtom(application);
    ASSERT_EQ(client.Acks.size(), c.Answered ? 1u : 0u);
    if (c.Answered) {
      EXPECT_EQ(client.Acks[0].From, server.Handle());
      EXPECT_EQ(strcasecmp(client.AckAtoms[0].first.c_str(), "PROGMAN"), 0);
      EXPECT_EQ(strcasecmp(client.AckAtoms[0].second.c_str(), "PROGMAN"), 0);
    }
    EXPECT_EQ(GlobalFindAtom("PROGMAN"), 0) << "the server's atoms are released again";
  }
}

TEST_F(LauncherServerTest, TheToneDialogsRegistrationMakesTheMenu) {
  platform::LauncherServer server;
  struct Dialog : MessageTarget {
    Dialog() : Window(CreateWindowHandle(*this, false)) {}
    ~Dialog() override { DestroyWindowHandle(Window); }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
      if (msg == WM_DDE_ACK) {
        ProgmanWindow = static_cast<HWND>(wParam);
        LastStatus = LOWORD(lParam);
      }
      return 0;
    }
    HWND Window;
    HWND ProgmanWindow = 0;
    WORD LastStatus = 0;
  } dialog;
  RegisterProgmanGroup(dialog.Window, dialog.ProgmanWindow);
  EXPECT_EQ(dialog.ProgmanWindow, server.Handle());
  platform::ProcessMessages();
  EXPECT_EQ(dialog.LastStatus, 0x8000);
  EXPECT_TRUE(fs::exists(Entry()));
  EXPECT_TRUE(fs::exists(Directory()));
  EXPECT_NE(ReadFile(Menu()).find("qelsonic-tone-generator.desktop"), std::string::npos);
  EXPECT_EQ(GlobalFindAtom("PROGMAN"), 0);
}

// The width and height a PNG file's header gives; 0 x 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto word = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

// The program's icon files in the user's icon theme, each of the size its folder names.
void ExpectProgramIcons(const fs::path& dataHome, bool present) {
  const fs::path theme = dataHome / "icons" / "hicolor";
  for (const int size : {16, 32, 48, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path png = theme / folder / "apps" / "org.qelsonic.ToneGenerator.png";
    EXPECT_EQ(fs::exists(png), present) << png;
    if (present) {
      EXPECT_EQ(PngSize(ReadFile(png)), std::make_pair(size, size)) << png;
    }
  }
  const fs::path svg = theme / "scalable" / "apps" / "org.qelsonic.ToneGenerator.svg";
  EXPECT_EQ(fs::exists(svg), present) << svg;
  if (present) {
    EXPECT_NE(ReadFile(svg).find("<svg"), std::string::npos);
  }
}

// The program's own item: named by the desktop id, with its icon in the
// user's icon theme and the window class for the taskbar; removed whole.
TEST_F(LauncherServerTest, TheProgramsOwnItemCarriesItsIdIconAndWindowClass) {
  static const bool registered = (platform::RegisterResources(ProgramResources()), true);
  (void)registered;
  platform::SetLauncherIdentity({"org.qelsonic.ToneGenerator", "Qel Tone Generator", "qeltoner.exe", IDI_PROGRAM});
  struct ResetIdentity {
    ~ResetIdentity() { platform::SetLauncherIdentity({}); }
  } reset;
  // An entry an earlier version wrote under the plain name, and another item.
  platform::LauncherServer server;
  ASSERT_TRUE(server.Execute(R"([CreateGroup("Qelsonic",1)][AddItem("\qeltone\readme.exe","Read Me")])"));
  const fs::path plain = Entry();
  std::ofstream(plain) << "[Desktop Entry]\nType=Application\nName=Tone Generator\nExec=true\n";
  {
    std::ofstream menu(Menu(), std::ios::trunc);
    menu << "<Menu><Menu><Include><Filename>qelsonic-read-me.desktop</Filename>"
            "<Filename>qelsonic-tone-generator.desktop</Filename></Include></Menu></Menu>\n";
  }

  ASSERT_TRUE(server.Execute(CommandText));
  const fs::path entry = Entry("org.qelsonic.ToneGenerator.desktop");
  const RunResult validate = RunTool({"desktop-file-validate", entry.string()}, Root);
  EXPECT_EQ(validate.Status, 0) << validate.Output;
  EXPECT_EQ(validate.Output, "");
  auto keys = Keys(entry);
  EXPECT_EQ(keys["Name"], "Tone Generator");
  EXPECT_EQ(keys["Icon"], "org.qelsonic.ToneGenerator");
  EXPECT_EQ(keys["StartupWMClass"], "Qel Tone Generator");
  EXPECT_EQ(Keys(Entry("qelsonic-read-me.desktop"))["Icon"], "application-x-executable") << "other items stay plain";
  ExpectProgramIcons(DataHome, true);
  const std::string menu = ReadFile(Menu());
  EXPECT_NE(menu.find("<Filename>org.qelsonic.ToneGenerator.desktop</Filename>"), std::string::npos) << menu;
  EXPECT_NE(menu.find("<Filename>qelsonic-read-me.desktop</Filename>"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("qelsonic-tone-generator.desktop"), std::string::npos) << "the plain entry is replaced";
  EXPECT_FALSE(fs::exists(plain));

  // Uninstalling takes the entry and its icons; the group stays while it lists another item.
  EXPECT_TRUE(platform::RemoveProgramEntry().empty());
  EXPECT_FALSE(fs::exists(entry));
  ExpectProgramIcons(DataHome, false);
  EXPECT_EQ(ReadFile(Menu()).find("org.qelsonic.ToneGenerator"), std::string::npos);
  EXPECT_NE(ReadFile(Menu()).find("<Filename>qelsonic-read-me.desktop</Filename>"), std::string::npos);
  EXPECT_TRUE(fs::exists(Directory()));
  // With its last item the group goes too.
  ASSERT_TRUE(server.Execute(CommandText));
  fs::remove(Entry("qelsonic-read-me.desktop"));
  std::ofstream(Menu(), std::ios::trunc) << "<Menu><Include><Filename>org.qelsonic.ToneGenerator.desktop</Filename></Include></Menu>\n";
  EXPECT_TRUE(platform::RemoveProgramEntry().empty());
  EXPECT_FALSE(fs::exists(Menu()));
  EXPECT_FALSE(fs::exists(Directory()));
  EXPECT_TRUE(platform::RemoveProgramEntry().empty()) << "removing again finds nothing to fail on";
}

// Last of the in-process tests: the server it starts stays for the rest of the process.
TEST_F(LauncherServerTest, StartLauncherServerMakesOneServer) {
  platform::StartLauncherServer();
  platform::StartLauncherServer();
  Client client;
  const ATOM progman = GlobalAddAtom("PROGMAN");
  SendMessage(HWND_BROADCAST, WM_DDE_INITIATE, client.Window, MAKELPARAM(progman, progman));
  GlobalDeleteAtom(progman);
  EXPECT_EQ(client.Acks.size(), 1u);
}

}  // namespace

namespace {

// Processes whose program file is `program`, found through /proc.
std::vector<pid_t> ProcessesRunning(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) found.push_back(std::stoi(name));
  }
  return found;
}

// The package in a fresh home installs the program, which registers its
// group with the launcher server of its own process.
TEST(LauncherEndToEnd, TheInstalledProgramPutsItselfInTheMenu) {
  const char* buildDir = std::getenv("QELTONE_BUILD_DIR");
  if (buildDir == nullptr || !fs::exists(fs::path(buildDir) / "tnsetup")) GTEST_SKIP() << "no package built";
  const fs::path root = testfiles::MakeTempDir("launcher-e2e");
  ASSERT_FALSE(root.empty());
  struct RemoveAtEnd {
    fs::path Path;
    ~RemoveAtEnd() {
      std::error_code error;
      fs::remove_all(Path, error);
    }
  } cleanup{root};
  const fs::path home = root / "home", data = home / ".local/share", config = home / ".config";
  fs::create_directories(home);
  const fs::path package = root / "tnsetup";
  fs::copy_file(fs::path(buildDir) / "tnsetup", package);
  fs::permissions(package, fs::perms::owner_all);

  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CONFIG_HOME="))
      variables.push_back(v);
  }
  variables.push_back("HOME=" + home.string());
  variables.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string packagePath = package.string();
  char* argv[] = {packagePath.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, package.c_str(), nullptr, testchild::DefaultSignals().Get(), argv, envp.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const fs::path program = data / "qeltone" / "qeltoner.exe";
  const fs::path entry = data / "applications" / "org.qelsonic.ToneGenerator.desktop";
  const fs::path menu = config / "menus" / "applications-merged" / "qelsonic-qelsonic.menu";
  for (int i = 0; i < 600 && !(fs::exists(entry) && fs::exists(menu)); ++i) usleep(50000);
  const std::vector<pid_t> running = ProcessesRunning(program);
  for (pid_t p : running) kill(p, SIGTERM);
  for (int i = 0; i < 100 && !ProcessesRunning(program).empty(); ++i) usleep(50000);
  for (pid_t p : ProcessesRunning(program)) kill(p, SIGKILL);

  EXPECT_FALSE(running.empty()) << "the installed program was not running";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(ReadFile(menu).find("<Filename>org.qelsonic.ToneGenerator.desktop</Filename>"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "desktop-directories" / "qelsonic-qelsonic.directory"));
  EXPECT_EQ(ParseExec(Keys(entry)["Exec"]), (std::vector<std::string>{program.string()}));
  EXPECT_EQ(Keys(entry)["Icon"], "org.qelsonic.ToneGenerator");
  EXPECT_EQ(Keys(entry)["StartupWMClass"], "Qel Tone Generator");
  const RunResult validate = RunTool({"desktop-file-validate", entry.string()}, root);
  EXPECT_EQ(validate.Status, 0) << validate.Output;
  ExpectProgramIcons(data, true);

  // The uninstaller leaves no dead entry in the menu.
  const std::string uninstaller = (data / "qeltone" / "uninst.exe").string();
  char* uninstallArgv[] = {const_cast<char*>(uninstaller.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, uninstaller.c_str(), nullptr, nullptr, uninstallArgv, envp.data()), 0);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(fs::exists(data / "desktop-directories" / "qelsonic-qelsonic.directory"));
  ExpectProgramIcons(data, false);
}

}  // namespace
