#include "platform/core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
