#include "platform/core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The base-directory rule: a relative (or empty) value is ignored.
std::string BaseDirectory(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  std::string base;
  if (value != nullptr && value[0] == '/') {
    base = value;
  } else {
    base = HomeDirectory();
    if (base.empty() || base.back() != '/') base += '/';
    base += fallbackUnderHome;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/qeltone";
}

}  // namespace

std::string SettingsDirectory() { return BaseDirectory("XDG_CONFIG_HOME", ".config"); }

std::string InstallDirectory() { return BaseDirectory("XDG_DATA_HOME", ".local/share"); }

std::string RuntimeDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime != nullptr && runtime[0] == '/') {
    base = runtime;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base += "/qeltone";
  } else {
    // No session directory: one of our own in /tmp, trusted only when it is
    // ours alone, since anyone may have made it first.
    base = "/tmp/qeltone-" + std::to_string(getuid());
  }
  mkdir(base.c_str(), 0700);
  struct stat st {};
  if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return {};
  return base;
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

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// One entry of user-dirs.dirs as xdg-user-dirs writes it,
//   XDG_MUSIC_DIR="$HOME/Music"   or an absolute path within the quotes;
// empty when the entry is missing or has another form. The file lies in
// the settings directory's parent, $XDG_CONFIG_HOME.
std::string UserDirsEntry(const std::string& name) {
  std::string config = SettingsDirectory();
  config.erase(config.rfind('/'));
  std::ifstream in(config + "/user-dirs.dirs");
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
    // A later entry wins, as in the shell that sources the file.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) found = HomeDirectory() + value.substr(5);
    else if (!value.empty() && value[0] == '/') found = value;
  }
  return found.empty() ? found : WithoutTrailingSlashes(found);
}

}  // namespace

std::string MusicDirectory() {
  const std::string music = UserDirsEntry("XDG_MUSIC_DIR");
  if (!music.empty() && IsDirectory(music)) return music;
  return WithoutTrailingSlashes(HomeDirectory());
}

platform::Result platform::MakeDirectories(const std::string& path, mode_t mode) {
  for (std::size_t next = 1; next <= path.size(); ++next) {
    if (next != path.size() && path[next] != '/') continue;
    const std::string prefix = path.substr(0, next);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
      return Result::Failure("cannot create the directory " + prefix + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return Result::Failure(path + " is not a directory");
  return {};
}
