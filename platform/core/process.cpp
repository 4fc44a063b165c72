#include "platform/core/process.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

ResultOf<pid_t> StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
  ResultOf<pid_t> result;
  if (argv.empty() || argv.front().empty()) {
    result.Ok = false;
    result.Reason = "no program to start";
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  for (const auto& e : extraEnvironment) environment.push_back(const_cast<char*>(e.c_str()));
  environment.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so that closing the starter's terminal or process group
  // does not take the started program with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec here, so ok means it runs.
  const int error = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    result.Ok = false;
    result.Reason = std::string("cannot start ") + argv.front() + ": " + std::strerror(error);
    return result;
  }
  // Not waited for; a detached reaper collects it when it ends. If this
  // process ends first, the program is handed to init, which reaps it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  result.Value = pid;
  return result;
}

}  // namespace platform
