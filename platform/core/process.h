#pragma once
// Starting another program, the way WinExec was used: fire and forget.
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct StartResult {
  bool ok = false;
  std::string reason;  // why the program could not be started, when !ok
  pid_t pid = -1;      // the started program, when ok
};

// Starts argv[0] with the argument vector argv (no shell, so nothing in the
// arguments is interpreted) in a session of its own, and does not wait for
// it. The program is reaped in the background once it ends, so a caller that
// lives on leaves no zombie behind. ok only when the program was executed.
// `extraEnvironment` ("NAME=value") is added to this process's environment
// for the program alone.
StartResult StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

}  // namespace platform
