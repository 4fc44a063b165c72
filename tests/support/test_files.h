#pragma once
// Small file helpers the tests share: a fresh directory under /tmp for each
// test, and whole files read and written as bytes.
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace testfiles
