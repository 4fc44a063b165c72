#pragma once
// Small file helpers the tests share: a fresh directory under /tmp for each
// test (with the XDG folders pointed into it), and whole files read and
// written as bytes.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testfiles {

// "/tmp/<prefix>-XXXXXX" made unique; empty when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A test's own folder under /tmp, and the environment variables (the XDG
// base directories, HOME) pointed into it while the test runs: whatever the
// program reads and writes stays inside. At the end the variables are as they
// were and the folder is gone. A fixture holds one as a member, so that its
// own TearDown (stopping children, closing windows) runs first.
class TestFolder {
 public:
  TestFolder() = default;
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    for (auto it = Saved.rbegin(); it != Saved.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    if (!Path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(Path, ignored);
    }
  }

  // Makes "/tmp/<prefix>-XXXXXX"; its path, empty when it cannot be made.
  const std::string& Make(const std::string& prefix) {
    Path = MakeTempDir(prefix);
    return Path;
  }
  const std::string& Root() const { return Path; }

  // Sets the variable for the rest of the test; `relative` names a path in
  // the folder ("" for the folder itself). Makes no directory.
  std::string Point(const char* name, const std::string& relative = "") {
    const std::string path = relative.empty() ? Path : Path + "/" + relative;
    Set(name, path);
    return path;
  }
  void Set(const char* name, const std::string& value) {
    const char* previous = std::getenv(name);
    Saved.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }

 private:
  std::string Path;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

}  // namespace testfiles
