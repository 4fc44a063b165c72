#pragma once
// Running a program of the build as another user: the tests run as root,
// who may write anything, and act as `nobody` to meet the permissions a user
// meets. The build may lie where that user cannot reach it (a clone in
// /root, mode 700), so the program is run from a copy in a folder of its
// own under /tmp that anyone may read, and so is the leak-suppressions file
// that the test command names in LSAN_OPTIONS (the sanitizer runtime stops a
// program whose suppressions it cannot read).
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testuser {

constexpr uid_t Nobody = 65534;

// In a child after fork: the user's identity, groups and all; false when it
// cannot be had.
inline bool BecomeUser(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

class ReachableCopy {
 public:
  // Copies `program` for `uid`; Program() is empty and Failure() says why
  // when no such copy can be made or run.
  ReachableCopy(const std::string& program, uid_t uid) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/qeltone-as-user-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      Problem = "cannot make a folder under /tmp";
      return;
    }
    Folder = pattern;
    std::error_code error;
    const std::string copy = Folder + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, error);
    if (error || chmod(Folder.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
      Problem = "cannot copy " + program + " to " + Folder;
      return;
    }
    Options = CopiedSuppressions();
    // Every folder above the copy must let the user through.
    const pid_t child = fork();
    if (child == 0) _exit(BecomeUser(uid) && access(copy.c_str(), X_OK) == 0 ? 0 : 1);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Problem = "user " + std::to_string(uid) + " cannot run " + copy + " (is /tmp searchable by everyone?)";
      return;
    }
    Copy = copy;
  }
  ~ReachableCopy() {
    std::error_code ignored;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  const std::string& Program() const { return Copy; }
  const std::string& Failure() const { return Problem; }
  // In the child, before exec: LSAN_OPTIONS naming the copied suppressions.
  void PointSanitizersAtCopies() const {
    if (!Options.empty()) setenv("LSAN_OPTIONS", Options.c_str(), 1);
  }

 private:
  // LSAN_OPTIONS with its suppressions= file replaced by a readable copy;
  // empty when it names none.
  std::string CopiedSuppressions() const {
    const char* value = std::getenv("LSAN_OPTIONS");
    if (value == nullptr) return {};
    std::string options = value;
    const std::string key = "suppressions=";
    const std::size_t at = options.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size(), end = options.find(':', start);
    const std::string original = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string copy = Folder + "/lsan.supp";
    std::error_code error;
    std::filesystem::copy_file(original, copy, error);
    if (error || chmod(copy.c_str(), 0644) != 0) return {};
    return options.replace(start, original.size(), copy);
  }

  std::string Folder, Copy, Options, Problem;
};

}  // namespace testuser
