#include "audio/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/core/replace_file.h"

namespace {

std::string DescribeWriteFailure(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::strerror(error);
}

}  // namespace

platform::Result WriteWholeFile(const std::string& path, std::int64_t bytes, const std::function<bool(int fd)>& body) {
  if (path.empty()) return {false, "cannot create a file without a name"};
  platform::WholeFile file;
  if (!file.Open(path)) return {false, file.OpenFailure(path, errno)};
  const int fd = file.Descriptor();

  // Reserving the space up front makes a full disk show before any sample is
  // made and spares the filesystem an allocation per block. Filesystems
  // without the call just skip it.
  bool ok = true;
  if (!file.InPlace() && bytes > 0 && fallocate(fd, 0, 0, static_cast<off_t>(bytes)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL)
    ok = false;
  if (ok) ok = body(fd);
  if (ok) ok = file.Commit();
  if (!ok) return {false, DescribeWriteFailure(path, errno)};
  return {};
}
