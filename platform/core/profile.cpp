#include "platform/core/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/replace_file.h"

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

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::string ResolvePath(const char* fileName) {
  if (std::strchr(fileName, '/') != nullptr) return fileName;
  return SettingsDirectory() + "/" + fileName;
}

// mkdir -p; existing directories are fine.
bool MakeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class ReadStatus { Ok, Missing, Failed };

// The whole file, or Missing/Failed. Only a regular file is read, so a FIFO
// or a device named like the settings file cannot block or flood us.
ReadStatus ReadWholeFile(const std::string& path, std::string& contents, mode_t* mode = nullptr) {
  contents.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > MaxProfileBytes) {
    close(fd);
    return ReadStatus::Failed;
  }
  if (mode != nullptr) *mode = st.st_mode & 07777;
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<size_t>(n));
    if (contents.size() > MaxProfileBytes) {   // grew while we read it
      close(fd);
      return ReadStatus::Failed;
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
      inSection = SameName(*name, section);
      if (inSection) loc.Section = loc.LastInSection = i;
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (SplitKey(lines[i].Text, k, v)) {
      loc.LastInSection = i;
      if (loc.Key == std::string_view::npos && SameName(k, key)) loc.Key = i;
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

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* fileName) {
  if (!ValidName(section) || !ValidName(key) || value == nullptr || fileName == nullptr || fileName[0] == '\0')
    return FALSE;
  std::string_view sectionName = Trim(section), keyName = Trim(key), text = Trim(value);
  // A line break in a value would start a line of its own: refused, not
  // stripped, so the caller never stores something other than it asked for.
  if (std::string_view(value).find_first_of("\r\n") != std::string_view::npos ||
      sectionName.find(']') != std::string_view::npos || keyName.find('=') != std::string_view::npos ||
      keyName.front() == '[' || keyName.front() == ';' || keyName.front() == '#')
    return FALSE;

  std::string path = ResolvePath(fileName);
  if (std::strchr(fileName, '/') == nullptr && !MakeDirectories(SettingsDirectory())) return FALSE;
  // Write through a symbolic link rather than replacing it.
  if (char real[PATH_MAX]; realpath(path.c_str(), real) != nullptr) path = real;

  int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return FALSE;
  while (flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lockFd);
      return FALSE;
    }
  }

  std::string contents;
  mode_t mode = 0;
  ReadStatus status = ReadWholeFile(path, contents, &mode);
  BOOL ok = FALSE;
  // A file we cannot read whole is left alone rather than overwritten.
  if (status != ReadStatus::Failed) {
    std::vector<Line> lines = SplitLines(contents);
    Location loc = Find(lines, sectionName, keyName);
    std::string_view newline = (!lines.empty() && lines[0].Break == "\r\n") ? "\r\n" : "\n";
    std::string keyLine = std::string(keyName) + "=" + std::string(text);

    std::string out;
    out.reserve(contents.size() + keyLine.size() + sectionName.size() + 8);
    auto append = [&](const Line& line) {
      out += line.Text;
      out += line.Break;
    };
    if (loc.Section == std::string_view::npos) {
      out = contents;
      if (!out.empty() && out.back() != '\n') out += newline;
      if (!out.empty()) out += newline;
      out += "[" + std::string(sectionName) + "]" + std::string(newline) + keyLine + std::string(newline);
    } else {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i == loc.Key) {
          out += keyLine;
          out += lines[i].Break.empty() ? newline : lines[i].Break;
          continue;
        }
        append(lines[i]);
        if (loc.Key == std::string_view::npos && i == loc.LastInSection) {
          if (lines[i].Break.empty()) out += newline;
          out += keyLine;
          out += newline;
        }
      }
    }
    ok = platform::ReplaceFile(path, out, status == ReadStatus::Ok ? std::optional<mode_t>(mode) : std::nullopt) ? TRUE
                                                                                                    : FALSE;
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  return ok;
}
