#pragma once
// Starting another program, the way WinExec was used: fire and forget.
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/core/result.h"

namespace platform {


// Starts argv[0] with the argument vector argv (no shell, so nothing in the
// arguments is interpreted) in a session of its own, and does not wait for
// it. The program is reaped in the background once it ends, so a caller that
// lives on leaves no zombie behind. Ok only when the program was executed; its Value is the process id.
// `extraEnvironment` ("NAME=value") is added to this process's environment
// for the program alone.
ResultOf<pid_t> StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {});

}  // namespace platform
