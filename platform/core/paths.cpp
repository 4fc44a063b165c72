#include "platform/core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The base-directory rule: a relative (or empty) value is ignored.
std::string XdgBase(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  std::string base;
  if (value != nullptr && value[0] == '/') {
    base = value;
  } else {
    base = HomeDirectory();
    if (base.empty() || base.back() != '/') base += '/';
    base += fallbackUnderHome;
  }
  return WithoutTrailingSlashes(base);
}

std::string BaseDirectory(const char* variable, const char* fallbackUnderHome) {
  return XdgBase(variable, fallbackUnderHome) + "/qeltone";
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One entry of user-dirs.dirs as xdg-user-dirs writes it:
//   XDG_MUSIC_DIR="$HOME/Music"   or an absolute path in the quotes.
// Empty when the entry is missing or has another form.
std::string UserDirsEntry(const std::string& name) {
  std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string found;
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, name.size() + 2, name + "=\"") != 0) continue;
    std::string value;
    std::size_t i = start + name.size() + 2;
    for (; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (i >= line.size()) continue;  // no closing quote
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = HomeDirectory() + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
    // A later entry overrides an earlier one, as the shell that sources the file would.
  }
  return found.empty() ? found : WithoutTrailingSlashes(found);
}

}  // namespace

std::string SettingsDirectory() { return BaseDirectory("XDG_CONFIG_HOME", ".config"); }

std::string InstallDirectory() { return BaseDirectory("XDG_DATA_HOME", ".local/share"); }

std::string MusicDirectory() {
  const std::string music = UserDirsEntry("XDG_MUSIC_DIR");
  if (!music.empty() && IsDirectory(music)) return music;
  return WithoutTrailingSlashes(HomeDirectory());
}

std::string ProgramPath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}
