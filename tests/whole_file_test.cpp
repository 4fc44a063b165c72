// The whole-file write where the filesystem has no nameless files: a
// seccomp filter makes O_TMPFILE fail as such a filesystem fails it, so the
// named fallback runs on real files, in a child process of its own. And the
// owner and permissions a replaced file keeps, on either road.
#include "platform/core/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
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
    Root = testfiles::MakeTempDir("qeltone-whole");
    ASSERT_FALSE(Root.empty());
    Target = Root + "/x.wav";
    testfiles::WriteFile(Target, "old");
  }
  void TearDown() override {
    if (!Root.empty()) fs::remove_all(Root);
  }
  // Starts `body` in a child without nameless files.
  template <typename Body>
  static pid_t StartChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
      testchild::RestoreDefaultSignals();
      alarm(20);
      if (!RefuseNamelessFiles()) _exit(99);
      _exit(body());
    }
    return child;
  }
  static int Wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  // Runs `body` in a child without nameless files; its wait status.
  template <typename Body>
  static int InChild(Body body) {
    return Wait(StartChild(body));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Root)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Root, Target;
};

TEST_F(NamedFallbackTest, ReplacesTheFileWholeAndLeavesNothingBesideIt) {
  const int status = InChild([&] {
    // The filter really is in force.
    if (open(Root.c_str(), O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) return 2;
    return platform::ReplaceFile(Target, "new contents") ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_NE(WEXITSTATUS(status), 99) << "cannot install a seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testfiles::ReadFile(Target), "new contents");
  EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
}

TEST_F(NamedFallbackTest, ASignalDuringTheWriteRemovesTheTemporaryName) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const int status = InChild([&] {
      platform::WholeFile file;
      if (!file.Open(Target) || !file.Write("half", 4)) return 1;
      // The hidden name exists while the data is written, and says whose it is.
      const std::vector<std::string> names = Names();
      if (names.size() != 2 || names[0].rfind(".qeltone-tmp-", 0) != 0) return 3;
      raise(sig);
      return 4;
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "cannot install a seccomp filter here";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(testfiles::ReadFile(Target), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
  }
}

TEST_F(NamedFallbackTest, AFailedWriteRemovesTheTemporaryName) {
  const int status = InChild([&] {
    platform::WholeFile file;
    return file.Open(Target) && file.Write("abandoned", 9) ? 0 : 1;   // never committed
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testfiles::ReadFile(Target), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
}

// A writer killed outright cannot remove its hidden file; the next write to
// the folder does, and leaves a living writer's file alone.
TEST_F(NamedFallbackTest, TheNextWriteRemovesADeadWritersFileAndNotALivingOnes) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // Writes `path` half, says so, and commits once told to (never, if killed).
  auto halfWriter = [&](const std::string& path) {
    return StartChild([&, path] {
      platform::WholeFile file;
      if (!file.Open(path) || !file.Write("half", 4) || write(ready[1], "r", 1) != 1) return 1;
      char c;
      if (read(go[0], &c, 1) != 1) return 2;
      return file.Write(" and whole", 10) && file.Commit() ? 0 : 3;
    });
  };
  auto hiddenNames = [&] {
    std::vector<std::string> hidden;
    for (const std::string& name : Names())
      if (name[0] == '.') hidden.push_back(name);
    return hidden;
  };
  char c;
  const pid_t living = halfWriter(Root + "/y.wav");
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::vector<std::string> livingName = hiddenNames();
  ASSERT_EQ(livingName.size(), 1u);
  const pid_t dead = halfWriter(Target);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(dead, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(Wait(dead)));
  ASSERT_EQ(hiddenNames().size(), 2u) << "the killed writer left its hidden file";

  const int status = InChild([&] { return platform::ReplaceFile(Target, "new") ? 0 : 1; });
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "cannot install a seccomp filter here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testfiles::ReadFile(Target), "new");
  EXPECT_EQ(hiddenNames(), livingName) << "the dead writer's file is gone, the living one's is not";

  ASSERT_EQ(write(go[1], "g", 1), 1);
  const int livingStatus = Wait(living);
  EXPECT_TRUE(WIFEXITED(livingStatus) && WEXITSTATUS(livingStatus) == 0) << livingStatus;
  EXPECT_EQ(testfiles::ReadFile(Root + "/y.wav"), "half and whole");
  EXPECT_EQ(Names(), (std::vector<std::string>{"x.wav", "y.wav"}));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Root replacing a user's file (sudo qeltone-render -o ~/f.wav) leaves it the
// user's, and a set-id bit is never carried over, with nameless files or without.
TEST_F(NamedFallbackTest, AReplacedFileKeepsItsOwnerAndLosesItsSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to replace another user's file";
  constexpr uid_t Nobody = 65534;
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless" : "named");
    ASSERT_EQ(chown(Target.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(Target.c_str(), 06777), 0);
    const auto replace = [&] { return platform::ReplaceFile(Target, "root's") ? 0 : 1; };
    const int status = nameless ? Wait([&] {
      const pid_t child = fork();
      if (child == 0) _exit(replace());
      return child;
    }())
                                : InChild(replace);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "cannot install a seccomp filter here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    ASSERT_EQ(stat(Target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Nobody);
    EXPECT_EQ(st.st_gid, Nobody);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(testfiles::ReadFile(Target), "root's");
    EXPECT_EQ(Names(), std::vector<std::string>{"x.wav"});
  }
}

}  // namespace
