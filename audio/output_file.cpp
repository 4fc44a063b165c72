#include "audio/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

WriteResult WriteWholeFile(const std::string& path, std::int64_t bytes, const std::function<bool(int fd)>& body) {
  if (path.empty()) return {false, "cannot create a file without a name"};

  struct stat existing {};
  bool exists = stat(path.c_str(), &existing) == 0;
  // Through a symbolic link the file it names is replaced, not the link.
  std::string resolved = path;
  if (struct stat link {}; exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
  }
  if (exists && S_ISDIR(existing.st_mode)) return {false, Describe("cannot create", path, EISDIR)};
  if (!path.empty() && path.back() == '/') return {false, Describe("cannot create", path, EISDIR)};

  // A device or a pipe (say /dev/null) is written in place; a regular file
  // is built beside its target and renamed over it only once complete, so a
  // failed save keeps an older file of that name.
  bool inPlace = exists && !S_ISREG(existing.st_mode);
  std::string target = inPlace ? resolved : resolved + ".partial";
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (inPlace ? 0 : O_NOFOLLOW), 0666);
  if (fd < 0) return {false, Describe("cannot create", path, errno)};
  if (exists && !inPlace) fchmod(fd, existing.st_mode & 07777);

  // Reserving the space up front makes a full disk show before any sample is
  // made and spares the filesystem an allocation per block. Filesystems
  // without the call just skip it.
  bool ok = true;
  if (!inPlace && bytes > 0 && fallocate(fd, 0, 0, static_cast<off_t>(bytes)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL)
    ok = false;
  if (ok) ok = body(fd);
  // Replacing an existing file: make the new data durable before the rename,
  // or a crash could leave neither version.
  if (ok && exists && !inPlace) ok = fsync(fd) == 0;
  int savedErrno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && !inPlace && rename(target.c_str(), resolved.c_str()) != 0) {
    savedErrno = errno;
    unlink(target.c_str());
    return {false, Describe("cannot create", path, savedErrno)};
  }
  if (!ok) {
    if (!inPlace) unlink(target.c_str());
    return {false, Describe("cannot write", path, savedErrno)};
  }
  return {true, {}};
}
