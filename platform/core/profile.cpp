#include "platform/core/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/replace_file.h"
#include "platform/core/text.h"

namespace {

// A settings file is a few hundred bytes; anything far larger is not one of
// ours and is neither parsed nor rewritten.
constexpr size_t MaxProfileBytes = 4u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ResolvePath(const char* fileName) {
  if (std::strchr(fileName, '/') != nullptr) return fileName;
  return SettingsDirectory() + "/" + fileName;
}

enum class ReadStatus { Ok, Missing, Failed };

// Why the last call of this thread could not use its file; see
// LastProfileError.
thread_local platform::Result lastError;

ReadStatus Fail(const std::string& reason) {
  lastError = platform::Result::Failure(reason);
  return ReadStatus::Failed;
}

// The whole file, or Missing/Failed (the reason in lastError). Only a
// regular file is read, so a FIFO or a device named like the settings file
// cannot block or flood us.
ReadStatus ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  const std::string cannot = "cannot read " + path + ": ";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : Fail(cannot + std::strerror(errno));
  struct stat st {};
  const char* refused = nullptr;
  if (fstat(fd, &st) != 0) refused = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) refused = "it is a folder, not a file";
  else if (!S_ISREG(st.st_mode)) refused = "it is not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > MaxProfileBytes) refused = "it is too large for a settings file";
  if (refused) {
    close(fd);
    return Fail(cannot + refused);
  }
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return Fail(cannot + std::strerror(error));
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<size_t>(n));
    if (contents.size() > MaxProfileBytes) {   // grew while we read it
      close(fd);
      return Fail(cannot + "it is too large for a settings file");
    }
  }
  close(fd);
  return ReadStatus::Ok;
}

// One line of the file: its text without the line break, and the break
// itself ("\n", "\r\n" or "" for a last line without one).
struct Line {
  std::string_view Text;
  std::string_view Break;
};

std::vector<Line> SplitLines(std::string_view contents) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({contents.substr(start), {}});
      break;
    }
    size_t textEnd = end;
    if (textEnd > start && contents[textEnd - 1] == '\r') --textEnd;
    lines.push_back({contents.substr(start, textEnd - start), contents.substr(textEnd, end + 1 - textEnd)});
    start = end + 1;
  }
  return lines;
}

// "[name]" gives name; the closing bracket may be missing.
std::optional<std::string_view> SectionName(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  size_t close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  return Trim(t);
}

bool IsComment(std::string_view text) {
  std::string_view t = Trim(text);
  return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// "key = value": both trimmed; the value may itself hold '='.
bool SplitKey(std::string_view text, std::string_view& key, std::string_view& value) {
  if (IsComment(text)) return false;
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(text.substr(0, eq));
  value = Trim(text.substr(eq + 1));
  return !key.empty();
}

// Indexes of the section's header and of the key's line (npos when absent),
// and of the section's last key line. The first of duplicates wins.
struct Location {
  size_t Section = std::string_view::npos;
  size_t Key = std::string_view::npos;
  size_t LastInSection = std::string_view::npos;
};

Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location loc;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i].Text)) {
      if (inSection) break;
      inSection = platform::EqualIgnoringCase(*name, section);
      if (inSection) loc.Section = loc.LastInSection = i;
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (SplitKey(lines[i].Text, k, v)) {
      loc.LastInSection = i;
      if (loc.Key == std::string_view::npos && platform::EqualIgnoringCase(k, key)) loc.Key = i;
    }
  }
  return loc;
}

bool ValidName(const char* name) {
  if (name == nullptr) return false;
  std::string_view n(name);
  return !Trim(n).empty() && n.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                              DWORD size, const char* fileName) {
  lastError = {};
  if (buffer == nullptr || size == 0) return 0;
  std::string_view result = defaultValue != nullptr ? defaultValue : "";
  std::string contents;
  if (section != nullptr && key != nullptr && fileName != nullptr && fileName[0] != '\0' &&
      ReadWholeFile(ResolvePath(fileName), contents) == ReadStatus::Ok) {
    std::vector<Line> lines = SplitLines(contents);
    Location loc = Find(lines, Trim(section), Trim(key));
    std::string_view k, v;
    if (loc.Key != std::string_view::npos && SplitKey(lines[loc.Key].Text, k, v)) result = v;
  }
  // A NUL inside the file ends the value as it would end any C string.
  result = result.substr(0, std::min(result.find('\0'), result.size()));
  DWORD count = static_cast<DWORD>(std::min<size_t>(result.size(), size - 1));
  std::memcpy(buffer, result.data(), count);
  buffer[count] = '\0';
  return count;
}

namespace {

// The file's name with its directory made canonical, so that every writer of
// one file, however it names it, takes the same lock.
std::string CanonicalPath(const std::string& path) {
  if (char real[PATH_MAX]; realpath(path.c_str(), real) != nullptr) return real;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (char real[PATH_MAX]; realpath(dir.c_str(), real) != nullptr) return std::string(real) + "/" + name;
  return path;
}

// Waits this long at most for another writer; a holder that hangs must not
// hang us.
constexpr int LockWaitMilliseconds = 2000;

// An advisory lock for the read-modify-write of `path`, held until closed;
// -1 when it could not be had in time (the write then goes on without it,
// still replacing the file atomically).
int TakeLock(const std::string& path) {
  const std::string lockPath = ProfileLockPath(path.c_str());
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  for (int waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= LockWaitMilliseconds) break;
    usleep(10000);
  }
  close(fd);
  return -1;
}

bool ValidValue(const char* key, const std::string& value) {
  if (!ValidName(key)) return false;
  std::string_view keyName = Trim(key);
  // A line break in a value would start a line of its own: refused, not
  // stripped, so the caller never stores something other than it asked for.
  return value.find_first_of("\r\n") == std::string::npos && keyName.find('=') == std::string_view::npos &&
         keyName.front() != '[' && keyName.front() != ';' && keyName.front() != '#';
}

// The file's text with the key set to `text`, every other line kept.
std::string WithValue(const std::string& contents, std::string_view sectionName, std::string_view keyName,
                      std::string_view text) {
  std::vector<Line> lines = SplitLines(contents);
  Location loc = Find(lines, sectionName, keyName);
  std::string_view newline = (!lines.empty() && lines[0].Break == "\r\n") ? "\r\n" : "\n";
  std::string keyLine = std::string(keyName) + "=" + std::string(text);

  std::string out;
  out.reserve(contents.size() + keyLine.size() + sectionName.size() + 8);
  if (loc.Section == std::string_view::npos) {
    out = contents;
    if (!out.empty() && out.back() != '\n') out += newline;
    if (!out.empty()) out += newline;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string.
    out += '[';
    out += sectionName;
    out += ']';
    out += newline;
    out += keyLine;
    out += newline;
    return out;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == loc.Key) {
      out += keyLine;
      out += lines[i].Break.empty() ? newline : lines[i].Break;
      continue;
    }
    out += lines[i].Text;
    out += lines[i].Break;
    if (loc.Key == std::string_view::npos && i == loc.LastInSection) {
      if (lines[i].Break.empty()) out += newline;
      out += keyLine;
      out += newline;
    }
  }
  return out;
}

}  // namespace

std::string ProfileLockPath(const char* fileName) {
  const std::string path = CanonicalPath(ResolvePath(fileName));
  const std::string runtime = RuntimeDirectory();
  // Without a private runtime directory the lock lies beside the file, as
  // it always may.
  if (runtime.empty()) return path + ".lock";
  std::uint64_t hash = 14695981039346656037ull;   // FNV-1a of the canonical path
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  const auto slash = path.rfind('/');
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return runtime + "/" + path.substr(slash + 1) + "-" + hex + ".lock";
}

BOOL WritePrivateProfileStrings(const char* section, const std::vector<std::pair<std::string, std::string>>& values,
                                const char* fileName) {
  lastError = {};
  if (!ValidName(section) || fileName == nullptr || fileName[0] == '\0' || values.empty()) return FALSE;
  std::string_view sectionName = Trim(section);
  if (sectionName.find(']') != std::string_view::npos) return FALSE;
  for (const auto& [key, value] : values)
    if (!ValidValue(key.c_str(), value)) return FALSE;

  std::string path = ResolvePath(fileName);
  if (std::strchr(fileName, '/') == nullptr) {
    if (platform::Result made = platform::MakeDirectories(SettingsDirectory(), 0700); !made.Ok) {
      lastError = made;
      return FALSE;
    }
  }
  // Write through a symbolic link rather than replacing it.
  if (char real[PATH_MAX]; realpath(path.c_str(), real) != nullptr) path = real;

  const int lockFd = TakeLock(path);
  std::string contents;
  ReadStatus status = ReadWholeFile(path, contents);
  BOOL ok = FALSE;
  // A file we cannot read whole is left alone rather than overwritten.
  if (status != ReadStatus::Failed) {
    for (const auto& [key, value] : values) contents = WithValue(contents, sectionName, Trim(key), Trim(value));
    ok = platform::ReplaceFile(path, contents) ? TRUE : FALSE;
    if (!ok) lastError = platform::Result::Failure("cannot write " + path + ": " + std::strerror(errno));
  }
  if (lockFd >= 0) close(lockFd);
  return ok;
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  if (key == nullptr || value == nullptr) return FALSE;
  return WritePrivateProfileStrings(section, {{key, value}}, fileName);
}

platform::Result platform::LastProfileError() { return lastError; }
