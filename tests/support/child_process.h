#pragma once
// Starting and waiting for child processes the tests signal.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace testchild {

// A signal that the test command's parent ignored (a background job of a
// script ignores SIGINT and SIGQUIT, nohup SIGHUP) stays ignored across
// exec, and a blocked one stays blocked: call this in a child the test will
// signal, between fork and exec, so that the signal does what it does to
// a user's process. Handlers of our own (the sanitizers') are left as they are.
inline void RestoreDefaultSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN && !(current.sa_flags & SA_SIGINFO))
      signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The same for posix_spawn: pass Get() as its attributes.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&Attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&Attributes, &all);
    posix_spawnattr_setsigmask(&Attributes, &none);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&Attributes); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* Get() const { return &Attributes; }

 private:
  posix_spawnattr_t Attributes;
};

// The child's wait status once it has ended by itself; nothing when it
// still runs after `limit` (it is left running, for the caller to end).
inline std::optional<int> WaitUpTo(pid_t pid, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(poll);
  }
}

// The exit code in WaitUpTo's answer; -1 when a signal ended the child or
// it still runs.
inline int ExitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace testchild
