// The profile writer and reader: the input is a section, a key, a value and
// a whole file, separated by NUL bytes. After a write that succeeds the
// value reads back as written, and every line of the file that is not the
// key's own survives byte for byte and in order; a refused write leaves
// the file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/profile.h"

namespace {

std::string directory, path;

std::string Read() {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string Text, LineBreak;
};
std::vector<Line> Lines(const std::string& contents) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back({contents.substr(start), ""});
      break;
    }
    std::size_t textEnd = end > start && contents[end - 1] == '\r' ? end - 1 : end;
    lines.push_back({contents.substr(start, textEnd - start), contents.substr(textEnd, end + 1 - textEnd)});
    start = end + 1;
  }
  return lines;
}

bool SameLower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "profile: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/qeltone-fuzz-XXXXXX";
  char fallback[] = "/tmp/qeltone-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) std::abort();
  directory = made;
  path = directory + "/tone.ini";
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(directory, error);
  });
  setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t nul = input.find('\0', start);
    if (nul == std::string::npos) return 0;
    parts.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  const std::string& section = parts[0];
  const std::string& key = parts[1];
  const std::string& value = parts[2];
  const std::string before = input.substr(start);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }

  const bool written = WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
  const std::string after = Read();
  if (!written) {
    if (after != before) Fail("a refused write changed the file");
    return 0;
  }

  std::vector<char> buffer(value.size() + 2);
  GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
  if (std::string_view(buffer.data()) != Trim(value)) Fail("the value does not read back");

  // The old lines, in order, within the new ones: one of them may be the
  // key's own line, replaced; new lines may only be the key's, the
  // section's header, or an empty line before that header.
  const std::vector<Line> old = Lines(before), now = Lines(after);
  const std::string keyLine = std::string(Trim(key)) + "=" + std::string(Trim(value));
  const std::string header = "[" + std::string(Trim(section)) + "]";
  std::size_t i = 0, j = 0;
  int added = 0;
  bool replaced = false;
  while (i < old.size() || j < now.size()) {
    // A last line without a line break may have gained one, nothing else.
    const bool lastWithoutBreak = i + 1 == old.size() && old[i].LineBreak.empty();
    const std::string oldBytes = i < old.size() ? old[i].Text + old[i].LineBreak : "";
    const std::string nowBytes = j < now.size() ? now[j].Text + now[j].LineBreak : "";
    if (i < old.size() && j < now.size() &&
        (oldBytes == nowBytes || (lastWithoutBreak && nowBytes.starts_with(oldBytes) &&
                                  (nowBytes.substr(oldBytes.size()) == "\n" || nowBytes.substr(oldBytes.size()) == "\r\n")))) {
      ++i, ++j;
    } else if (i < old.size() && !replaced && j < now.size() && now[j].Text == keyLine &&
               old[i].Text.find('=') != std::string::npos &&
               SameLower(Trim(std::string_view(old[i].Text).substr(0, old[i].Text.find('='))), Trim(key))) {
      replaced = true;
      ++i, ++j;
    } else if (j < now.size() && added < 3 && (now[j].Text == keyLine || now[j].Text == header || now[j].Text.empty())) {
      ++added, ++j;
    } else {
      Fail("a line of the file was lost or changed");
    }
  }
  return 0;
}
