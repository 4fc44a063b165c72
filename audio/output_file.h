#pragma once
// Writing a file that is either complete or absent: the bytes go to
// "path.partial" and replace `path` only once all are written, so a failed
// write leaves no file and an older one of that name untouched.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct WriteResult {
  bool Ok;
  std::string Error;   // one line, e.g. "cannot create /x/y.wav: Permission denied"
};

// Writes all `size` bytes, retrying after signals; false with errno set
// (ENOSPC for a write that makes no progress).
bool WriteAll(int fd, const void* data, std::size_t size);

// Writes the file's contents through `body`, which returns false with errno
// set when a write fails. `bytes` is the size the body will write, for
// reserving the space up front. A device or a pipe (say /dev/null) is
// written in place; through a symbolic link the file it names is replaced.
WriteResult WriteWholeFile(const std::string& path, std::int64_t bytes, const std::function<bool(int fd)>& body);
