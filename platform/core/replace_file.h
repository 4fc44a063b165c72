#pragma once
// Writing a file whole, so that a reader, a crash, a kill or a full disk
// never meets half a file and no other name in its directory is touched.
//
// The new contents go to a nameless file (O_TMPFILE) in the target's
// directory; only once it is complete and synced is it linked in under the
// target's name, or, when that name exists, under a fresh hidden name that is
// at once renamed over the target. That last pair of steps runs in a child
// process with every signal blocked, so that killing the writer at any
// moment leaves the old file or the new one and nothing beside them. Where
// the filesystem has no nameless files (vfat, exFAT, NFS, CIFS, most FUSE
// filesystems), a fresh hidden name ".qeltone-tmp-XXXXXXXX" made with O_EXCL
// holds the data instead. It is removed on every failure path, also when
// the process is ended by a signal; a writer killed outright (SIGKILL) leaves
// it, and the next fallback write to that folder removes it. The writer
// holds a lock on its file while it lives, so that only a dead writer's file
// is taken.
//
// An existing file must be writable by us, as open(O_WRONLY | O_TRUNC) would
// require: its permissions are not bypassed by the replace. The new file
// keeps the old one's owner and group where we may give them (root may),
// and its permissions without the set-user-id and set-group-id bits. A pipe or a
// device is written in place; one that nobody reads fails at once (ENXIO)
// instead of blocking.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();  // without a successful Commit: the new file is dropped
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Makes the new file for `path`; false with errno set when it cannot be
  // made. Through a symbolic link the file it names is replaced. `mode` sets
  // the permissions; otherwise an existing file's are kept, and a new file
  // gets 0666 less the umask.
  bool Open(const std::string& path, std::optional<mode_t> mode = std::nullopt);
  // Why the last Open of `path` failed with `error`, as one line for the
  // user: "cannot create PATH: reason", or that PATH's folder cannot be
  // written when only the folder stood in the way.
  std::string OpenFailure(const std::string& path, int error) const;

  int Descriptor() const { return Fd; }
  // True for a pipe or a device, which is written in place.
  bool InPlace() const { return WrittenInPlace; }
  // The whole buffer, or false with errno set (ENOSPC for a write of 0).
  bool Write(const void* data, std::size_t size);
  // Syncs the data and puts the file in place; false with errno set, and
  // the old file, if any, is then as it was.
  bool Commit();

 private:
  void Discard();
  bool LinkIn();

  int Fd = -1;
  int Directory = -1;
  bool WrittenInPlace = false;
  bool Nameless = false;
  bool FolderRefused = false;  // the last Open failed only for want of a file beside the target
  std::string Name;       // the target's name in `Directory`
  std::string Temporary;  // the named fallback's hidden name, while it exists
};

// The whole buffer to `fd`, again after EINTR and short writes; false with
// errno set (ENOSPC for a write that makes no progress).
bool WriteAll(int fd, const void* data, std::size_t size);

// Starts writing `length` bytes of `fd` from `offset` to the disk and
// returns at once, so that the data goes out while more is being made and
// the final sync has little left to wait for. Does nothing for a pipe or a
// device, or where the system cannot.
void StartWriteBack(int fd, off_t offset, off_t length);

// The whole of `contents` into `path` by way of a WholeFile.
bool ReplaceFile(const std::string& path, std::string_view contents, std::optional<mode_t> mode = std::nullopt);

}  // namespace platform
