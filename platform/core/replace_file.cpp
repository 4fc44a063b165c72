#include "platform/core/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A hidden name that says whose temporary file it is, and eight random
// letters: short enough for any target name to have one beside it, and
// unlike any name a user would pick.
constexpr char HiddenPrefix[] = ".qeltone-tmp-";
constexpr std::size_t HiddenPrefixSize = sizeof HiddenPrefix - 1;
constexpr std::size_t HiddenRandomSize = 8;
constexpr std::size_t HiddenNameSize = HiddenPrefixSize + HiddenRandomSize + 1;
using HiddenName = char[HiddenNameSize];
constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool IsHiddenName(const char* name) {
  if (std::strncmp(name, HiddenPrefix, HiddenPrefixSize) != 0) return false;
  const char* random = name + HiddenPrefixSize;
  return std::strlen(random) == HiddenRandomSize && std::strspn(random, Letters) == HiddenRandomSize;
}

void MakeHiddenName(HiddenName out) {
  unsigned char random[HiddenRandomSize];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32) ^
                              (counter++ * 0x9E3779B97F4A7C15ull);
    for (unsigned char& r : random) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      r = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::memcpy(out, HiddenPrefix, HiddenPrefixSize);
  for (std::size_t i = 0; i < HiddenRandomSize; ++i) out[HiddenPrefixSize + i] = Letters[random[i] % (sizeof Letters - 1)];
  out[HiddenNameSize - 1] = '\0';
}

bool SameFile(int fd, int directory, const char* name) {
  struct stat mine {}, there {};
  return fstat(fd, &mine) == 0 && fstatat(directory, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// A writer holds a lock on its file for as long as it lives (an open file
// description's lock, which the kernel drops when the process dies, however
// it dies), so that a later writer can tell a dead writer's file from a
// living one's by trying the lock. False only when another process holds
// it: a filesystem without locks still lets the file be written.
bool LockAsWriter(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// Removes the hidden files that writers killed mid-write (SIGKILL, the OOM
// killer) left in `directory`: a file is a dead writer's when its lock can
// be taken, and it is removed while that lock is held. One that cannot be
// opened or locked is left alone.
void RemoveDeadWritersFiles(int directory) {
  const int scan = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  DIR* entries = fdopendir(scan);
  if (entries == nullptr) {
    close(scan);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (!IsHiddenName(entry->d_name)) continue;
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    int fd = openat(directory, entry->d_name, O_RDONLY | Flags);
    if (fd < 0 && errno == EACCES) {
      fd = openat(directory, entry->d_name, O_WRONLY | Flags);
      lock.l_type = F_WRLCK;
    }
    if (fd < 0) continue;
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
        SameFile(fd, directory, entry->d_name))
      unlinkat(directory, entry->d_name, 0);
    close(fd);
  }
  closedir(entries);
}

// Hidden names of the named fallback that exist right now, so that a signal
// that ends the process removes them first. Only signals whose action is
// still the default are taken over; a program's own handlers stay.
struct PendingName {
  std::atomic<int> Directory{-1};
  HiddenName Name{};
};
PendingName pending[8];
constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

void RemovePendingAndDie(int sig) {
  for (PendingName& p : pending) {
    const int dir = p.Directory.load();
    if (dir >= 0) unlinkat(dir, p.Name, 0);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallCleanupHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int sig : CleanedSignals) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndDie;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

PendingName* Remember(int directory, const char* name) {
  InstallCleanupHandlers();
  for (PendingName& p : pending) {
    int expected = -1;
    // Claimed with a placeholder first, so the handler never reads half a name.
    if (!p.Directory.compare_exchange_strong(expected, -2)) continue;
    std::memcpy(p.Name, name, HiddenNameSize);
    p.Directory.store(directory);
    return &p;
  }
  return nullptr;   // more at once than we track: still removed on ordinary failures
}

void Forget(const char* name) {
  for (PendingName& p : pending) {
    if (p.Directory.load() >= 0 && std::strcmp(p.Name, name) == 0) p.Directory.store(-1);
  }
}

// The last step, which must not be cut short: a nameless file linked in
// under a hidden name and renamed over the target, or the named fallback's
// hidden name renamed. It runs in a child of its own (so killing this
// process does not stop it halfway) with every signal blocked; the child
// runs nothing but system calls. 0 or an errno value.
struct FinalStep {
  int Directory;
  const char* Target;
  const char* ProcPath;    // nameless: "/proc/self/fd/N"; else null
  int Fd;                  // nameless: the file itself
  const char* Existing;    // named fallback: its hidden name
  HiddenName Candidates[16];
};

int LinkNameless(const FinalStep& step, const char* as) {
  if (linkat(AT_FDCWD, step.ProcPath, step.Directory, as, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // Without /proc (a bare chroot) only the empty path can name it.
  if (error == ENOENT && linkat(step.Fd, "", step.Directory, as, AT_EMPTY_PATH) == 0) return 0;
  return error == ENOENT ? errno : error;
}

int RunFinalStep(const FinalStep& step) {
  if (step.Existing != nullptr) return renameat(step.Directory, step.Existing, step.Directory, step.Target) == 0 ? 0 : errno;
  for (const HiddenName& candidate : step.Candidates) {
    const int linked = LinkNameless(step, candidate);
    if (linked == EEXIST) continue;
    if (linked != 0) return linked;
    if (renameat(step.Directory, candidate, step.Directory, step.Target) == 0) return 0;
    const int error = errno;
    unlinkat(step.Directory, candidate, 0);
    return error;
  }
  return EEXIST;
}

int RunFinalStepUncut(const FinalStep& step) {
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  int result;
  // A bare clone rather than fork(): no fork handlers run, so nothing in the
  // child waits on a lock that another thread of ours held. It ends by the
  // system call itself too: an interposed _exit (ThreadSanitizer's takes its
  // thread registry lock) could wait for ever on such a lock.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child == 0) syscall(SYS_exit_group, RunFinalStep(step));
  if (child < 0) {
    result = RunFinalStep(step);   // no child to be had: at least no signal cuts in
  } else {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(static_cast<pid_t>(child), &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited == static_cast<pid_t>(child) && WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    } else {
      // Reaped elsewhere (SIGCHLD ignored): the target itself tells.
      result = SameFile(step.Fd, step.Directory, step.Target) ? 0 : EIO;
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return result;
}

bool NoNamelessFiles(int error) {
  // EISDIR and ENOENT: kernels without O_TMPFILE; the others: filesystems.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Through a symbolic link the file it names is replaced, not the link.
std::string LinkTarget(const std::string& path) {
  if (struct stat link {}; lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved = real;
      std::free(real);
      return resolved;
    }
  }
  return path;
}

// A pipe or a device, opened to be written in place; -1 with errno set. A
// pipe with no reader fails here at once instead of blocking for ever.
int OpenInPlace(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Where the filesystem has no nameless files: a fresh hidden file in
// `directory`, locked as ours, and its name in `name`; -1 with errno set.
int CreateHiddenFile(int directory, std::string& name) {
  RemoveDeadWritersFiles(directory);
  errno = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    HiddenName hidden;
    MakeHiddenName(hidden);
    // Claimed for the signal handler before the name exists.
    PendingName* slot = Remember(directory, hidden);
    const int fd = openat(directory, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Until it is locked another writer may take it for a dead one's:
    // it is ours only when the lock is and the name still is.
    if (fd >= 0 && LockAsWriter(fd) && SameFile(fd, directory, hidden)) {
      name = hidden;
      return fd;
    }
    const int error = fd >= 0 ? EEXIST : errno;
    if (fd >= 0) close(fd);
    if (slot != nullptr) slot->Directory.store(-1);
    errno = error;
    if (error != EEXIST) break;
  }
  return -1;
}

// The new file `fd` takes the owner and permissions of the file it
// replaces (`existing`, null for none), or `mode`; false with errno set
// when the permissions cannot be given.
bool TakeOverFrom(int fd, const struct stat* existing, std::optional<mode_t> mode) {
  // Root replacing someone's file keeps it theirs; anyone else may at least
  // keep its group, when it is one of theirs.
  if (existing && (existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
      fchown(fd, existing->st_uid, existing->st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
  // The set-id bits are never carried over to a file we wrote.
  const std::optional<mode_t> permissions =
      mode ? mode : existing ? std::optional<mode_t>(existing->st_mode & 07777 & ~(S_ISUID | S_ISGID)) : std::nullopt;
  return !permissions || fchmod(fd, *permissions) == 0;
}

}  // namespace

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Discard() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
  if (!Temporary.empty()) {
    unlinkat(Directory, Temporary.c_str(), 0);
    Forget(Temporary.c_str());
    Temporary.clear();
  }
  if (Directory >= 0) close(Directory);
  Directory = -1;
}

bool WholeFile::Open(const std::string& path, std::optional<mode_t> mode) {
  Discard();
  WrittenInPlace = Nameless = FolderRefused = false;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.back() == '/') {
    errno = EISDIR;
    return false;
  }
  const std::string resolved = LinkTarget(path);
  struct stat existing {};
  const bool exists = stat(resolved.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    Fd = OpenInPlace(resolved);
    WrittenInPlace = Fd >= 0;
    return WrittenInPlace;
  }
  // The permission an ordinary open for writing would ask for. A running
  // program (ETXTBSY) is replaced by the rename as any installer replaces it.
  if (exists && faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0 && errno != ETXTBSY) return false;

  const auto slash = resolved.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : resolved.substr(0, slash);
  Name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  Directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Directory < 0) return false;

  Fd = openat(Directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (Fd >= 0) {
    Nameless = true;
    // Its name in the last step is hidden too, and must not look dead.
    LockAsWriter(Fd);
  } else if (NoNamelessFiles(errno)) {
    Fd = CreateHiddenFile(Directory, Temporary);
  }
  if (Fd < 0) {
    const int error = errno;
    // The file itself may be written, but it is only ever replaced whole,
    // which needs a new file beside it.
    FolderRefused = exists && (error == EACCES || error == EPERM);
    Discard();
    errno = error;
    return false;
  }
  if (!TakeOverFrom(Fd, exists ? &existing : nullptr, mode)) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  return true;
}

std::string WholeFile::OpenFailure(const std::string& path, int error) const {
  if (FolderRefused) return "cannot replace " + path + ": its folder cannot be written, so the file cannot be replaced safely";
  // A pipe that no program reads from.
  if (error == ENXIO) return "cannot create " + path + ": nothing is reading from it";
  return "cannot create " + path + ": " + std::strerror(error);
}

bool WholeFile::Write(const void* data, std::size_t size) { return WriteAll(Fd, data, size); }

bool WriteAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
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

void StartWriteBack(int fd, off_t offset, off_t length) {
  // Errors (ESPIPE for a pipe, ENOSYS) leave it to the sync; nothing is lost.
  sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool WholeFile::LinkIn() {
  char procPath[40];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", Fd);
  FinalStep step{Directory, Name.c_str(), procPath, Fd, nullptr, {}};
  // A name that does not exist yet is made in one step, with nothing beside it.
  const int direct = LinkNameless(step, Name.c_str());
  if (direct == 0) return true;
  if (direct != EEXIST) {
    errno = direct;
    return false;
  }
  for (HiddenName& candidate : step.Candidates) MakeHiddenName(candidate);
  const int result = RunFinalStepUncut(step);
  errno = result;
  return result == 0;
}

bool WholeFile::Commit() {
  if (Fd < 0) {
    errno = EBADF;
    return false;
  }
  if (WrittenInPlace) {
    const int closed = close(Fd);
    Fd = -1;
    return closed == 0;
  }
  // The data must be durable before a name points at it, or a crash could
  // leave a name with neither the old contents nor the new.
  bool ok = fsync(Fd) == 0;
  if (ok && Nameless) {
    ok = LinkIn();
  } else if (ok) {
    FinalStep step{Directory, Name.c_str(), nullptr, Fd, Temporary.c_str(), {}};
    const int result = RunFinalStepUncut(step);
    errno = result;
    ok = result == 0;
    if (ok) {
      Forget(Temporary.c_str());
      Temporary.clear();
    }
  }
  if (!ok) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  // Makes the new name itself durable; the file is in place either way.
  fsync(Directory);
  Discard();
  return true;
}

bool ReplaceFile(const std::string& path, std::string_view contents, std::optional<mode_t> mode) {
  WholeFile file;
  return file.Open(path, mode) && file.Write(contents.data(), contents.size()) && file.Commit();
}

}  // namespace platform
