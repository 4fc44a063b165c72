#pragma once
// What the sound tests need around the real sound server: a recorder of a
// sink's monitor (parec as a child process), private servers of their own,
// child processes, and the search for expected samples in a recording.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soundtest {

// Runs argv[0] (searched in PATH) with extra "NAME=value" entries in its
// environment and waits for it. Its exit code, or -1 when it did not run
// or died by a signal, or was killed after `timeoutSeconds`.
int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
               int timeoutSeconds = 60);
// This test program's own file, to run one of its tests in a child.
std::string SelfPath();
// Starts it without waiting, its standard output and error to files. Its
// pid, or -1.
pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                   const std::string& outputFile = "/dev/null", const std::string& errorFile = "/dev/null");
// Sends SIGTERM and waits for it.
void StopProcess(pid_t pid);

// Runs the test `suiteAndName` of this program alone in a child process
// (a process keeps its sound server for life), with extra environment;
// the child's exit code. InChild tells that test that it is that child.
int RunTestInChild(const std::string& suiteAndName, std::vector<std::string> extraEnv = {},
                   int timeoutSeconds = 120);
bool InChild(const std::string& suiteAndName);

// Which server this run of the sound tests plays on: "pulseaudio" or
// "pipewire" (QELTONE_SOUND_SERVER, as the test command sets it).
std::string ServerKind();

// A sound server of the test's own, of the run's kind, with one null sink
// "test_sink", started by tools/sound-server as the test command does it.
class SoundServer {
 public:
  explicit SoundServer(std::string dir);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  bool Start();      // true once its sink is the default; again after Stop or Kill, at the same address
  void Stop();       // SIGTERM, and waits
  void Kill();       // SIGKILL to every process that serves, and waits
  void Freeze(bool frozen);  // SIGSTOP or SIGCONT to every process that serves
  std::string Dir() const { return Folder; }
  std::string Address() const { return "unix:" + Folder + "/native"; }
  std::string Env() const { return "PULSE_SERVER=" + Address(); }

 private:
  std::vector<pid_t> Serving() const;
  std::string Folder;
  pid_t Pid = -1;
};

// SIGSTOP or SIGCONT to every process that serves the server in `dir`
// (one that another process started).
void FreezeServer(const std::string& dir, bool frozen);

// pactl against the server in PULSE_SERVER (or `serverEnv`). Its exit code.
int Pactl(const std::vector<std::string>& args, const std::string& serverEnv = "");
// What it printed; empty when it failed.
std::string PactlOutput(const std::vector<std::string>& args, const std::string& serverEnv = "");
// Loads a module; its index, or -1.
int LoadModule(const std::vector<std::string>& args, const std::string& serverEnv = "");
void UnloadModule(int index, const std::string& serverEnv = "");

// Records a source (a sink's monitor) as s16le 44100 Hz into a file, mono
// or with `channels` interleaved.
class SoundRecorder {
 public:
  explicit SoundRecorder(std::string source = "test_sink.monitor", std::string serverEnv = "", int channels = 1);
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;
  // Waits until samples arrive; false when none came within a few seconds.
  bool WaitReady();
  // How many samples the recorder has written so far.
  std::size_t RecordedSamples() const;
  // What it has recorded so far; it records on.
  std::vector<std::int16_t> Recorded() const;
  // Ends the recording and returns it.
  std::vector<std::int16_t> Stop();

 private:
  std::string Dir;
  std::string File;
  pid_t Pid = -1;
};

constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

// Where `expected` (its first `window` samples) begins in `recorded`, at
// `from` or later.
std::size_t FindSamples(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected,
                        std::size_t from = 0, std::size_t window = 512);
// How many samples of `expected` match `recorded` from position `at` on.
std::size_t MatchingRun(const std::vector<std::int16_t>& recorded, std::size_t at,
                        const std::vector<std::int16_t>& expected, std::size_t expectedFrom = 0);

// How a recorded sound ends: its last sounding (non-zero) sample at or
// after `from` before the recording falls silent for good, the peak of the
// millisecond before it, and the samples before it, for a report.
struct SoundEnd {
  std::size_t Last = NotFound;  // NotFound when all is silent from `from` on
  int LastValue = 0;
  int LastMsPeak = 0;
  std::vector<std::int16_t> Before;  // up to 16 samples, ending with the last
};
SoundEnd EndOfSound(const std::vector<std::int16_t>& recorded, std::size_t from);
std::string Describe(const SoundEnd& end);
// Whether `recorded` from `from` to `to` is silence, or the sound that was
// to play there (`sound` from `soundFrom`) faded to silence within 6 ms
// (never louder than that sound), then silence.
bool FadesToSilence(const std::vector<std::int16_t>& recorded, std::size_t from, std::size_t to,
                    const std::vector<std::int16_t>& sound, std::size_t soundFrom);

// A fresh temporary directory.
std::string TempDir();

}  // namespace soundtest
