/*
 * Runs the outside programs the sound tests need and judges the samples they record. Children get
 * the parent's environment with chosen entries replaced, and server and recorder objects keep
 * their child's pid, -1 meaning there is none to stop. A server counts as up once its pids file
 * exists and pactl gets an answer; freezing and killing act on the processes listed there,
 * stopping on the script that was started. parec writes a recording to a file, which is decoded to
 * 16-bit samples for the stateless search and fade checks at the end.
 */
#include "tests/support/sound_recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

extern char** environ;

namespace soundtest {

namespace {

// Entries of extra need the form NAME=value, because the part up to and including the first '=' is
// what is compared. With the '=' included, PULSE_SERVER= does not also replace a longer name such
// as PULSE_SERVER_X=.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) {
      const auto eq = x.find('=');
      if (entry.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& x : extra) {
    if (x.back() != '=') env.push_back(x);  // "NAME=" removes NAME
  }
  return env;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the spawn has returned. The closing null ends the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const std::string& outputFile, const std::string& errorFile) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(extraEnv);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, and pid counts only when that
  // number is 0.
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, testchild::DefaultSignals().Get(), argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               int timeoutSeconds) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(extraEnv);
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), nullptr, testchild::DefaultSignals().Get(), argp.data(), envp.data()) != 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so the deadline is checked about
  // every 20 ms.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends soon; it reaps the child, which would
      // otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

void StopProcess(pid_t pid) {
  // A failed start leaves -1 here, and kill would take -1 as every process it may signal and 0 as
  // the caller's own process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

int RunTestInChild(const std::string& suiteAndName, std::vector<std::string> extraEnv, int timeoutSeconds) {
  // The same string is the role and the test filter, so InChild, comparing it whole, is true only
  // for the test named here.
  extraEnv.push_back("QELTONE_SOUND_CHILD=" + suiteAndName);
  return RunProcess({SelfPath(), "--gtest_filter=" + suiteAndName}, extraEnv, timeoutSeconds);
}

bool InChild(const std::string& suiteAndName) {
  const char* role = std::getenv("QELTONE_SOUND_CHILD");
  return role && suiteAndName == role;
}

std::string TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qeltone-sound-XXXXXX").string();
  if (!mkdtemp(templ.data())) return "/tmp";
  return templ;
}

std::string ServerKind() {
  const char* kind = std::getenv("QELTONE_SOUND_SERVER");
  return kind && *kind ? kind : "pulseaudio";
}

SoundServer::SoundServer(std::string folder) : Folder(std::move(folder)) {}
SoundServer::~SoundServer() { Stop(); }

bool SoundServer::Start() {
  // Ending the earlier server first lets the same folder, and so the same address, be used again.
  Stop();
  const char* source = std::getenv("QELTONE_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/tools/sound-server";
  Pid = StartProcess({script, ServerKind(), Folder});
  if (Pid < 0) return false;
  // Up to 400 rounds with 25 ms pauses, so at least 10 seconds before giving up. Pid stays set
  // after a failure, and Stop or the destructor still ends the script.
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(Folder + "/pids") && Pactl({"info"}, Env()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

namespace {

// Reads the file afresh at each call; a missing file gives an empty list, and the callers then
// signal nobody.
std::vector<pid_t> ServingProcesses(const std::string& dir) {
  std::vector<pid_t> pids;
  std::ifstream in(dir + "/pids");
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

}  // namespace

void FreezeServer(const std::string& dir, bool frozen) {
  for (pid_t p : ServingProcesses(dir)) kill(p, frozen ? SIGSTOP : SIGCONT);
}

std::vector<pid_t> SoundServer::Serving() const { return ServingProcesses(Folder); }

void SoundServer::Stop() {
  // A stopped process does not act on SIGTERM until it is continued, so a frozen server is thawed
  // before the wait, which has no time limit.
  Freeze(false);
  StopProcess(Pid);
  Pid = -1;
}

void SoundServer::Kill() {
  if (Pid <= 0) return;
  // The serving processes go first, with no chance to shut down in order; Stop then ends and reaps
  // the script.
  for (pid_t p : Serving()) kill(p, SIGKILL);
  Stop();
}

void SoundServer::Freeze(bool frozen) {
  // Without a running script, a pids file left in the folder must not be used, since its numbers
  // may belong to other processes by now.
  if (Pid > 0) FreezeServer(Folder, frozen);
}

namespace {

int PactlTo(const std::vector<std::string>& args, const std::string& serverEnv, const std::string& output) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  // An empty serverEnv leaves the inherited PULSE_SERVER in force.
  if (!serverEnv.empty()) env.push_back(serverEnv);
  const pid_t pid = StartProcess(argv, env, output);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int Pactl(const std::vector<std::string>& args, const std::string& serverEnv) {
  return PactlTo(args, serverEnv, "/dev/null");
}

std::string PactlOutput(const std::vector<std::string>& args, const std::string& serverEnv) {
  const std::string dir = TempDir();
  const std::string out = dir + "/output";
  std::string text;
  if (PactlTo(args, serverEnv, out) == 0) {
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return text;
}

int LoadModule(const std::vector<std::string>& args, const std::string& serverEnv) {
  std::vector<std::string> all{"load-module"};
  all.insert(all.end(), args.begin(), args.end());
  // Empty output from a failed pactl ends the extraction before anything is stored, so the index
  // stays -1, which UnloadModule ignores.
  long long index = -1;
  std::istringstream(PactlOutput(all, serverEnv)) >> index;
  return static_cast<int>(index);
}

void UnloadModule(int index, const std::string& serverEnv) {
  if (index >= 0) Pactl({"unload-module", std::to_string(index)}, serverEnv);
}

SoundRecorder::SoundRecorder(std::string source, std::string serverEnv, int channels) {
  Dir = TempDir();
  File = Dir + "/recording.raw";
  std::vector<std::string> env;
  if (!serverEnv.empty()) env.push_back(serverEnv);
  Pid = StartProcess({"parec", "-d", source, "--raw", "--format=s16le", "--rate=44100",
                      "--channels=" + std::to_string(channels), "--latency-msec=20"},
                     env, File);
}

SoundRecorder::~SoundRecorder() {
  // The recorder must have exited before its folder is removed; after Stop, Pid is -1 and this
  // does nothing.
  StopProcess(Pid);
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

bool SoundRecorder::WaitReady() {
  for (int i = 0; i < 300; ++i) {
    if (RecordedSamples() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::size_t SoundRecorder::RecordedSamples() const {
  struct stat st {};
  if (stat(File.c_str(), &st) != 0) return 0;
  // Two bytes make a sample and channels count separately, so a second of stereo is 88200. The
  // division drops half a sample still being written.
  return static_cast<std::size_t>(st.st_size) / 2;
}

std::vector<std::int16_t> SoundRecorder::Stop() {
  // Waiting for parec to exit means the file is no longer growing when it is read.
  StopProcess(Pid);
  Pid = -1;
  return Recorded();
}

std::vector<std::int16_t> SoundRecorder::Recorded() const {
  std::ifstream in(File, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The low byte comes first. The unsigned casts prevent sign extension: bytes 0x34 0xFF give
    // 0xFF34, which is -204.
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

std::size_t FindSamples(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected,
                        std::size_t from, std::size_t window) {
  window = std::min(window, expected.size());
  if (window == 0 || recorded.size() < window) return NotFound;
  // Only whole windows are compared: with 1000 recorded samples and a window of 512, the last
  // start tried is 488.
  for (std::size_t i = from; i + window <= recorded.size(); ++i) {
    if (std::memcmp(&recorded[i], expected.data(), window * sizeof(std::int16_t)) == 0) return i;
  }
  return NotFound;
}

std::size_t MatchingRun(const std::vector<std::int16_t>& recorded, std::size_t at,
                        const std::vector<std::int16_t>& expected, std::size_t expectedFrom) {
  // A start beyond either end, NotFound included, gives a run of 0.
  std::size_t n = 0;
  while (at + n < recorded.size() && expectedFrom + n < expected.size() &&
         recorded[at + n] == expected[expectedFrom + n]) {
    ++n;
  }
  return n;
}

SoundEnd EndOfSound(const std::vector<std::int16_t>& recorded, std::size_t from) {
  SoundEnd end;
  // Searching from the back keeps zero crossings within the sound from passing for its end. The
  // index runs one ahead so that the unsigned count stops at 0 without wrapping.
  for (std::size_t i = recorded.size(); i > from; --i) {
    if (recorded[i - 1] != 0) {
      end.Last = i - 1;
      break;
    }
  }
  if (end.Last == NotFound) return end;
  end.LastValue = recorded[end.Last];
  constexpr std::size_t OneMs = 44;
  // The window ends with the last sounding sample and is cut at the start of the recording: Last
  // 100 covers 57 to 100, Last 10 covers 0 to 10.
  for (std::size_t i = end.Last + 1 - std::min(end.Last + 1, OneMs); i <= end.Last; ++i) {
    end.LastMsPeak = std::max(end.LastMsPeak, std::abs(static_cast<int>(recorded[i])));
  }
  const std::size_t first = end.Last + 1 - std::min<std::size_t>(end.Last + 1, 16);
  end.Before.assign(recorded.begin() + static_cast<std::ptrdiff_t>(first),
                    recorded.begin() + static_cast<std::ptrdiff_t>(end.Last + 1));
  return end;
}

std::string Describe(const SoundEnd& end) {
  std::string text;
  for (std::int16_t s : end.Before) text += (text.empty() ? "" : " ") + std::to_string(s);
  return text + " | then silence; peak of the last ms " + std::to_string(end.LastMsPeak);
}

bool FadesToSilence(const std::vector<std::int16_t>& recorded, std::size_t from, std::size_t to,
                    const std::vector<std::int16_t>& sound, std::size_t soundFrom) {
  // 264 samples, 6 ms of a mono recording at 44 samples per millisecond.
  constexpr std::size_t LongestFade = 6 * 44;
  to = std::min(to, recorded.size());
  for (std::size_t i = from; i < to; ++i) {
    if (recorded[i] == 0) continue;
    const std::size_t s = soundFrom + (i - from);
    // The length check must come before sound is indexed below. A non-zero sample 264 or more
    // after the start is no longer part of a fade.
    if (i - from >= LongestFade || s >= sound.size()) return false;
    // Sizes are compared without sign and with one step of tolerance: where the sound has -200,
    // anything from -201 to 201 passes.
    if (std::abs(static_cast<int>(recorded[i])) > std::abs(static_cast<int>(sound[s])) + 1) return false;
  }
  return true;
}

}  // namespace soundtest
