#include "platform/gui/launcher_server.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/core/atoms.h"
#include "platform/core/global_memory.h"
#include "platform/core/paths.h"
#include "platform/core/replace_file.h"
#include "platform/core/text.h"
#include "platform/core/utf8.h"
#include "platform/gui/dialog_template.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char ServiceName[] = "PROGMAN";
constexpr WORD AckPositive = 0x8000;  // fAck
constexpr WORD AckNegative = 0;

struct Command {
  std::string Name;
  std::vector<std::string> Args;
};

// The bracketed syntax: [Name(arg,arg)][Name(...)]..., blanks allowed
// between tokens. An argument is either quoted, running to the next quote
// (the syntax has no escape inside quotes), or bare, running to the next
// comma or closing parenthesis with surrounding blanks dropped.
class Parser {
 public:
  explicit Parser(std::string_view source) : Text(source) {}

  std::optional<std::vector<Command>> Parse() {
    std::vector<Command> commands;
    SkipBlanks();
    while (Pos < Text.size()) {
      if (!Take('[')) return std::nullopt;
      Command command;
      SkipBlanks();
      while (Pos < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[Pos])) || Text[Pos] == '_'))
        command.Name += Text[Pos++];
      if (command.Name.empty()) return std::nullopt;
      SkipBlanks();
      if (Take('(') && !ParseArguments(command.Args)) return std::nullopt;
      SkipBlanks();
      if (!Take(']')) return std::nullopt;
      commands.push_back(std::move(command));
      SkipBlanks();
    }
    if (commands.empty()) return std::nullopt;
    return commands;
  }

 private:
  bool ParseArguments(std::vector<std::string>& args) {
    SkipBlanks();
    if (Take(')')) return true;
    for (;;) {
      SkipBlanks();
      std::string arg;
      if (Take('"')) {
        const std::size_t end = Text.find('"', Pos);
        if (end == std::string_view::npos) return false;
        arg = Text.substr(Pos, end - Pos);
        Pos = end + 1;
        SkipBlanks();
      } else {
        while (Pos < Text.size() && Text[Pos] != ',' && Text[Pos] != ')') {
          if (std::strchr("[]()\"", Text[Pos]) != nullptr) return false;
          arg += Text[Pos++];
        }
        while (!arg.empty() && IsBlank(arg.back())) arg.pop_back();
      }
      args.push_back(std::move(arg));
      if (Take(',')) continue;
      return Take(')');
    }
  }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void SkipBlanks() {
    while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
  }
  bool Take(char c) {
    if (Pos >= Text.size() || Text[Pos] != c) return false;
    ++Pos;
    return true;
  }

  std::string_view Text;
  std::size_t Pos = 0;
};

// No control character at all: what goes into an Exec line.
bool WithoutControls(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A name fit for a desktop entry: UTF-8, not empty, and no control
// character other than the ones the entry format can escape.
bool ValidName(std::string_view s) {
  if (s.empty() || !IsValidUtf8(s)) return false;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
  }
  return true;
}

// Lower-case ASCII letters and digits, other runs made one '-'. A name with
// nothing of those (say, all Cyrillic) is named by a hash of its bytes.
std::string FileWord(std::string_view name) {
  std::string word;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty() && word.back() != '-') {
      word += '-';
    }
  }
  while (!word.empty() && word.back() == '-') word.pop_back();
  if (word.empty()) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    std::ostringstream hex;
    hex << "x" << std::hex << hash;
    word = hex.str();
  }
  return word;
}

// A string value as the desktop entry format writes it.
std::string EscapeString(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;  // a leading blank would be dropped
      default: out += s[i];
    }
  }
  return out;
}

// One Exec= argument: quoted when it holds a reserved character, with the
// four characters that stay special inside quotes escaped, and '%' doubled
// so that no field code appears. EscapeString then applies on top.
std::string QuoteExecArgument(std::string_view arg) {
  constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quoted = arg.empty() || arg.find_first_of(Reserved) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

// XDG_DATA_HOME and XDG_CONFIG_HOME by the same rule as the program's own
// directories, which lie in them.
fs::path DataHome() { return fs::path(InstallDirectory()).parent_path(); }
fs::path ConfigHome() { return fs::path(SettingsDirectory()).parent_path(); }

fs::path DirectoryFile(const std::string& group) {
  return DataHome() / "desktop-directories" / (group + "-" + group + ".directory");
}
fs::path MenuFile(const std::string& group) {
  return ConfigHome() / "menus" / "applications-merged" / (group + "-" + group + ".menu");
}
fs::path EntryDirectory() { return DataHome() / "applications"; }

// The program's path and arguments for an item's command line, which names
// a file in the install directory the DOS way: "\qeltone\qeltoner.exe",
// with or without a drive. Anything else is refused.
std::optional<std::vector<std::string>> MapCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::istringstream split{std::string(commandLine)};
  for (std::string w; split >> w;) words.push_back(w);
  if (words.empty()) return std::nullopt;

  std::string_view path = words[0];
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path.remove_prefix(2);
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);

  const fs::path install = InstallDirectory();
  const std::string installName = install.filename().string();
  // "", "qeltone", then at least one name below it.
  if (parts.size() < 3 || !parts[0].empty() || !EqualIgnoringCase(parts[1], installName))
    return std::nullopt;
  fs::path program = install;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == "." || parts[i] == ".." || !ValidName(parts[i])) return std::nullopt;
    program /= parts[i];
  }
  words[0] = program.string();
  // The install directory comes from the environment, the later arguments
  // from the client: every word must be fit for an Exec line.
  for (const std::string& w : words) {
    if (!IsValidUtf8(w) || !WithoutControls(w)) return std::nullopt;
  }
  return words;
}

LauncherIdentity& Identity() {
  static LauncherIdentity identity;
  return identity;
}

// The bytes of a regular file; nothing for a missing file or anything else
// there (reading a folder throws, opening a pipe blocks).
std::optional<std::string> ReadRegularFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of a menu file written earlier, so that making a group that
// exists keeps its items. Only names this server writes are taken back.
std::vector<std::string> ReadIncludes(const fs::path& menu) {
  const std::string text = ReadRegularFile(menu).value_or("");
  std::vector<std::string> names;
  const std::string open = "<Filename>", close = "</Filename>";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    const std::string name = text.substr(at, end - at);
    const bool ours = (name.size() > 8 && name.ends_with(".desktop") &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos) ||
                      (!Identity().DesktopId.empty() && name == Identity().DesktopId + ".desktop");
    if (ours && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

struct Group {
  std::string Name;
  std::vector<std::string> Entries;  // desktop file names, in the order added
};

std::string DirectoryText(const Group& group) {
  return "[Desktop Entry]\n"
         "Type=Directory\n"
         "Name=" + EscapeString(group.Name) + "\n"
         "Icon=folder\n";
}

std::string MenuText(const std::string& word, const Group& group) {
  // File words hold only [a-z0-9-], so nothing here needs XML escaping.
  std::string text =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      "    \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
      "<Menu>\n"
      "    <Name>Applications</Name>\n"
      "    <Menu>\n"
      "        <Name>" + word + "-" + word + "</Name>\n"
      "        <Directory>" + word + "-" + word + ".directory</Directory>\n"
      "        <Include>\n";
  for (const std::string& entry : group.Entries) text += "            <Filename>" + entry + "</Filename>\n";
  text +=
      "        </Include>\n"
      "    </Menu>\n"
      "</Menu>\n";
  return text;
}

// Whether an item's program is the program this server runs in.
bool IsProgramItem(const std::vector<std::string>& argv) {
  const LauncherIdentity& id = Identity();
  return !id.DesktopId.empty() && !id.ProgramFile.empty() && fs::path(argv[0]).filename() == id.ProgramFile;
}

std::string EntryText(const std::string& title, const std::vector<std::string>& argv) {
  std::string exec;
  for (const std::string& arg : argv) {
    if (!exec.empty()) exec += ' ';
    exec += QuoteExecArgument(arg);
  }
  const bool own = IsProgramItem(argv);
  // No Categories: the group's menu file lists the item by name, and a
  // desktop's menu would file it once more under its category (a main
  // category such as AudioVideo puts it under Multimedia as well).
  std::string text = "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=" + EscapeString(title) + "\n"
                     "Exec=" + EscapeString(exec) + "\n"
                     "Icon=" + (own ? EscapeString(Identity().DesktopId) : std::string("application-x-executable")) + "\n"
                     "Terminal=false\n";
  if (own && !Identity().WindowClass.empty()) text += "StartupWMClass=" + EscapeString(Identity().WindowClass) + "\n";
  return text;
}

fs::path IconThemeDirectory() { return DataHome() / "icons" / "hicolor"; }

// The program's icon files as the icon theme keeps them.
std::vector<std::pair<fs::path, const IconFile*>> ProgramIconFiles() {
  std::vector<std::pair<fs::path, const IconFile*>> files;
  const IconResource* icon = FindIcon(Identity().IconId);
  if (!icon) return files;
  for (const IconFile& file : icon->Files) {
    const std::string size = file.Size > 0 ? std::to_string(file.Size) + "x" + std::to_string(file.Size) : "scalable";
    const std::string name = Identity().DesktopId + (file.Size > 0 ? ".png" : ".svg");
    files.emplace_back(IconThemeDirectory() / size / "apps" / name, &file);
  }
  return files;
}

// Replaced whole, so that a menu never reads half a file; a file written
// before keeps its permissions.
bool WriteFileAtomically(const fs::path& path, const std::string& content) {
  return MakeDirectories(path.parent_path().string(), 0777).Ok && ReplaceFile(path.string(), content);
}

bool IsServiceAtom(ATOM atom) {
  if (atom == 0) return true;  // any application, any topic
  char name[256];
  return GlobalGetAtomName(atom, name, sizeof name) > 0 && EqualIgnoringCase(name, ServiceName);
}

// What a command text comes to: every file it writes, in the order they
// are written, the files it retires, and the group it leaves current.
struct Plan {
  std::vector<std::pair<fs::path, std::string>> Files;
  std::vector<fs::path> StaleFiles;
  std::string CurrentGroup;
};

// Checks every command and lays out its files; nothing is written here.
class Planner {
 public:
  explicit Planner(std::string currentGroup) : Current(std::move(currentGroup)) {}

  // The plan, or nothing when a command is refused.
  std::optional<Plan> Make(const std::vector<Command>& commands) {
    for (const Command& command : commands) {
      bool accepted = false;
      if (EqualIgnoringCase(command.Name, "CreateGroup")) accepted = CreateGroup(command.Args);
      else if (EqualIgnoringCase(command.Name, "AddItem")) accepted = AddItem(command.Args);
      if (!accepted) return std::nullopt;
    }
    Plan plan{FileList(), std::move(StaleFiles), Current};
    // Every file name must fit the filesystem before anything is written.
    for (const auto& file : plan.Files)
      if (file.first.filename().string().size() > NAME_MAX) return std::nullopt;
    return plan;
  }

 private:
  bool CreateGroup(const std::vector<std::string>& args) {
    if (args.empty() || !ValidName(args[0])) return false;
    Touch(args[0]);
    Current = args[0];
    return true;
  }

  bool AddItem(const std::vector<std::string>& args) {
    if (args.size() < 2 || Current.empty() || !ValidName(args[1])) return false;
    const std::optional<std::vector<std::string>> argv = MapCommandLine(args[0]);
    if (!argv) return false;
    Group& group = Touch(Current);
    const std::string plainName = FileWord(Current) + "-" + FileWord(args[1]) + ".desktop";
    const bool own = IsProgramItem(*argv);
    const std::string file = own ? Identity().DesktopId + ".desktop" : plainName;
    if (own) {
      // An entry written under the plain name before would stand beside
      // this one in the menu.
      std::erase(group.Entries, plainName);
      StaleFiles.push_back(EntryDirectory() / plainName);
      InstallIcons = true;
    }
    if (std::find(group.Entries.begin(), group.Entries.end(), file) == group.Entries.end())
      group.Entries.push_back(file);
    EntryFiles.emplace_back(EntryDirectory() / file, EntryText(args[1], *argv));
    return true;
  }

  // The group of that name, with the entries its menu file lists already.
  Group& Touch(const std::string& name) {
    const std::string word = FileWord(name);
    auto [it, fresh] = Groups.try_emplace(word);
    if (fresh) it->second.Entries = ReadIncludes(MenuFile(word));
    it->second.Name = name;
    return it->second;
  }

  // Icons before the entry that names them, entries before the menu.
  std::vector<std::pair<fs::path, std::string>> FileList() const {
    std::vector<std::pair<fs::path, std::string>> files;
    if (InstallIcons) {
      for (const auto& [path, file] : ProgramIconFiles())
        files.emplace_back(path, std::string(reinterpret_cast<const char*>(file->Data.data()), file->Data.size()));
    }
    files.insert(files.end(), EntryFiles.begin(), EntryFiles.end());
    for (const auto& [word, group] : Groups) {
      files.emplace_back(DirectoryFile(word), DirectoryText(group));
      files.emplace_back(MenuFile(word), MenuText(word, group));
    }
    return files;
  }

  std::string Current;
  std::map<std::string, Group> Groups;  // by file word
  std::vector<std::pair<fs::path, std::string>> EntryFiles;
  std::vector<fs::path> StaleFiles;
  bool InstallIcons = false;
};

// Writes the plan's files in order; a write that fails takes back the ones
// before it, so that the command is carried out whole or not at all.
bool CommitPlan(const Plan& plan) {
  std::vector<std::pair<fs::path, std::optional<std::string>>> before;
  for (const auto& [path, content] : plan.Files) {
    std::optional<std::string> old = ReadRegularFile(path);
    if (!WriteFileAtomically(path, content)) {
      for (auto undo = before.rbegin(); undo != before.rend(); ++undo) {
        if (undo->second) WriteFileAtomically(undo->first, *undo->second);
        else unlink(undo->first.c_str());
      }
      return false;
    }
    before.emplace_back(path, std::move(old));
  }
  std::error_code ignored;
  for (const fs::path& path : plan.StaleFiles) fs::remove(path, ignored);
  return true;
}

}  // namespace

LauncherServer::LauncherServer() : Window(CreateWindowHandle(*this, true)) {}

LauncherServer::~LauncherServer() { DestroyWindowHandle(Window); }

LRESULT LauncherServer::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const HWND client = static_cast<HWND>(wParam);
  if (msg == WM_DDE_INITIATE && client != Window) EvDdeInitiate(client, lParam);
  if (msg == WM_DDE_EXECUTE) EvDdeExecute(client, lParam);
  return 0;
}

void LauncherServer::EvDdeInitiate(HWND client, LPARAM lParam) {
  if (!IsServiceAtom(LOWORD(lParam)) || !IsServiceAtom(HIWORD(lParam))) return;
  // The answer carries atoms of the server's own. The acknowledgement is
  // sent, so the client has read them when it returns and, since clients
  // here keep no atoms they are given, they are released at once.
  const ATOM application = GlobalAddAtom(ServiceName);
  const ATOM topic = GlobalAddAtom(ServiceName);
  SendMessage(client, WM_DDE_ACK, Window, MAKELPARAM(application, topic));
  GlobalDeleteAtom(topic);
  GlobalDeleteAtom(application);
}

void LauncherServer::EvDdeExecute(HWND client, LPARAM lParam) {
  const HGLOBAL block = HIWORD(lParam);
  bool done = false;
  if (const char* text = static_cast<const char*>(GlobalLock(block))) {
    const std::string commands(text, strnlen(text, GlobalSize(block)));
    GlobalUnlock(block);
    done = Execute(commands);
  }
  GlobalFree(block);
  PostMessage(client, WM_DDE_ACK, Window, MAKELPARAM(done ? AckPositive : AckNegative, block));
}

bool LauncherServer::Execute(std::string_view commandText) {
  const std::optional<std::vector<Command>> commands = Parser(commandText).Parse();
  if (!commands) return false;
  // First the whole plan, then the writes: a refused command leaves every
  // file as it was.
  const std::optional<Plan> plan = Planner(CurrentGroup).Make(*commands);
  if (!plan || !CommitPlan(*plan)) return false;
  CurrentGroup = plan->CurrentGroup;
  return true;
}

void SetLauncherIdentity(LauncherIdentity identity) { Identity() = std::move(identity); }

std::vector<std::string> RemoveProgramEntry() {
  std::vector<std::string> failures;
  if (Identity().DesktopId.empty()) return failures;
  auto remove = [&](const fs::path& path) {
    std::error_code error;
    if (!fs::remove(path, error) && error) failures.push_back("cannot delete " + path.string() + ": " + error.message());
  };
  const std::string entry = Identity().DesktopId + ".desktop";
  // The menus first, so that none is left naming a missing entry.
  std::error_code error;
  const fs::path menus = ConfigHome() / "menus" / "applications-merged";
  for (const fs::directory_entry& file : fs::directory_iterator(menus, error)) {
    const fs::path& menu = file.path();
    if (menu.extension() != ".menu") continue;
    std::vector<std::string> entries = ReadIncludes(menu);
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) continue;
    std::erase(entries, entry);
    const std::string stem = menu.stem().string();  // <group>-<group>
    const fs::path directory = DataHome() / "desktop-directories" / (stem + ".directory");
    if (entries.empty()) {
      remove(menu);
      remove(directory);
      continue;
    }
    const Group group{std::string(), entries};
    if (!WriteFileAtomically(menu, MenuText(stem.substr(0, (stem.size() - 1) / 2), group)))
      failures.push_back("cannot rewrite " + menu.string());
  }
  remove(EntryDirectory() / entry);
  for (const auto& [path, file] : ProgramIconFiles()) remove(path);
  return failures;
}

void StartLauncherServer() {
  // Lives as long as the process; it is never destroyed, so nothing depends
  // on the order in which statics go at exit.
  static LauncherServer* server = new LauncherServer;
  (void)server;
}

}  // namespace platform
