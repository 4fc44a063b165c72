// The whole-file write where the filesystem has no nameless files: a
// seccomp filter makes O_TMPFILE fail as such a filesystem fails it, so the
// named fallback runs on real files, in a child process of its own.
#include "platform/core/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr unsigned OwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned OwnArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned OwnArch = 0;
#endif

// openat(..., O_TMPFILE) fails with EOPNOTSUPP; everything else is allowed.
bool RefuseNamelessFiles() {
  constexpr unsigned Tmpfile = O_TMPFILE;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OwnArch, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),   // the flags' low word
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, Tmpfile),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Tmpfile, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

class NamedFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OwnArch == 0) GTEST_SKIP() << "no seccomp filter for this processor here";
    root = testfiles::MakeTempDir("qeltone-whole");
    ASSERT_FALSE(root.empty());
    target = root + "/x.wav";
    testfiles::WriteFile(target, "old");
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  // Runs `body` in a child without nameless files; its wait status.
  template <typename Body>
  int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(20);
      if (!RefuseNamelessFiles()) _exit(99);
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root, target;
};

TEST_F(NamedFallbackTest, ReplacesTheFileWholeAndLeavesNothingBesideIt) {
  const int status = InChild([&] {
    // The filter really is in force.
    if (open(root.c_str(), O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) return 2;
    return platform::ReplaceFile(target, "new contents") ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 99) << "cannot install a seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testfiles::ReadFile(target), "new contents");
  EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
}

TEST_F(NamedFallbackTest, ASignalDuringTheWriteRemovesTheTemporaryName) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const int status = InChild([&] {
      platform::WholeFile file;
      if (!file.Open(target) || !file.Write("half", 4)) return 1;
      if (std::count_if(fs::directory_iterator(root), fs::directory_iterator(), [](auto&) { return true; }) != 2)
        return 3;   // the hidden name exists while the data is written
      raise(sig);
      return 4;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "cannot install a seccomp filter here";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(testfiles::ReadFile(target), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
  }
}

TEST_F(NamedFallbackTest, AFailedWriteRemovesTheTemporaryName) {
  const int status = InChild([&] {
    platform::WholeFile file;
    return file.Open(target) && file.Write("abandoned", 9) ? 0 : 1;   // never committed
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testfiles::ReadFile(target), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
}

}  // namespace
