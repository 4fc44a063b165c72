#pragma once
// Waiting for a child process the test started, with a bound.
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace testchild {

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
