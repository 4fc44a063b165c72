// The launcher server's command texts: whatever a client sends, nothing is
// written outside the three menu folders, a refused text writes nothing,
// and every desktop entry written passes desktop-file-validate.
#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/launcher_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Created once by LLVMFuzzerInitialize, emptied before each input and removed by the exit handler.
fs::path home;

bool Validates(const fs::path& file) {
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>("desktop-file-validate"), const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp returns its error number instead of setting errno. A tool that cannot be started
  // ends the run, so it is never mistaken for an invalid entry.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "launcher: cannot run desktop-file-validate\n");
    std::abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit, so a validator killed by a signal
  // counts as a rejection.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "launcher: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Set before the QApplication is constructed, because Qt picks its platform plugin there;
  // "offscreen" needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(*argc, *argv);
  char pattern[] = "/dev/shm/qeltone-launcher-XXXXXX";
  char fallback[] = "/tmp/qeltone-launcher-XXXXXX";
  const char* made = mkdtemp(pattern);
  // mkdtemp rewrites its template in place, hence a separate array for the second try.
  if (made == nullptr) made = mkdtemp(fallback);
  if (made == nullptr) std::abort();
  home = made;
  // The error_code overload keeps a failed removal from throwing during exit.
  std::atexit([] {
    std::error_code error;
    fs::remove_all(home, error);
  });
  // The folders checked after each input are built from these same two directories, so both places
  // must change together.
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& entry : fs::directory_iterator(home)) fs::remove_all(entry.path());
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool done;
  {
    // The inner scope destroys the server before the walk, so files written by its destructor
    // would be checked too.
    platform::LauncherServer server;
    done = server.Execute(text);
  }
  const fs::path folders[] = {home / "data" / "applications", home / "data" / "desktop-directories",
                              home / "config" / "menus" / "applications-merged"};
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    // Directories are passed over: a refused command may leave an empty folder, but no file.
    if (entry.is_directory()) continue;
    if (!done) Fail("a refused command wrote " + entry.path().string());
    const fs::path parent = entry.path().parent_path();
    // The direct parent must match, so a file in "applications/sub" fails as well.
    if (parent != folders[0] && parent != folders[1] && parent != folders[2])
      Fail("written outside the menu folders: " + entry.path().string());
    const std::string extension = entry.path().extension().string();
    if ((extension == ".desktop" || extension == ".directory") && !Validates(entry.path()))
      Fail("does not validate: " + entry.path().string());
  }
  return 0;
}
