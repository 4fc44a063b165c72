// play_tone: the playback streamer alone, for the playback benchmark scripts.
//   play_tone SECONDS [FREQUENCY]        plays a sine from phase 0 on device 0
//   play_tone --check SECONDS RAWFILE     plays, then counts the gaps in RAWFILE
//                                         (a recording of the sink's monitor)
//   play_tone --latency [PACAT_MS]        Start and Refresh to new sound against pacat's
//                                         start (at --latency-msec=PACAT_MS), from a recording
// The recording for --latency is made here with parec from test_sink.monitor
// (bench/first-sound repeats it on both servers, pacat at our latency).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/wave_streamer.h"
#include "platform/gui/messages.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"
#include "tests/support/streamer_dialog.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The streamer's host as the tone dialog is to it, on device 0.
using Player = StreamerDialog;

std::vector<std::int16_t> Reference(WaveformKind kind, const std::string& frequency, std::size_t blocks,
                                    std::size_t switchAt = 0, WaveformKind newKind = WaveformKind::Sine,
                                    const std::string& newFrequency = "") {
  auto tables = std::make_unique<WaveTables>();
  NoiseRandom random;
  BuildWaveTables(*tables, random, 1);
  Oscillator o(*tables, random);
  SelectWaveform(o, kind);
  o.PhaseAccumulator = 0;
  UpdateIncrement(o, frequency);
  std::vector<std::int16_t> out(blocks * BlockSamples);
  for (std::size_t i = 0; i < blocks; ++i) {
    if (switchAt && i == switchAt) {
      SelectWaveform(o, newKind);
      UpdateIncrement(o, newFrequency);
    }
    o.GenerateBlock(out.data() + i * BlockSamples);
  }
  return out;
}

std::vector<std::int16_t> ReadRaw(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::size_t Find(const std::vector<std::int16_t>& rec, const std::vector<std::int16_t>& exp, std::size_t expFrom,
                 std::size_t recFrom, std::size_t window = 512) {
  if (expFrom + window > exp.size()) return std::string::npos;
  for (std::size_t i = recFrom; i + window <= rec.size(); ++i) {
    if (std::memcmp(&rec[i], &exp[expFrom], window * 2) == 0) return i;
  }
  return std::string::npos;
}

// Plays for `seconds`, then walks the recording along the expected tone:
// every place where it has to search again for the tone is a gap.
int Check(double seconds, const std::string& rawFile) {
  Player player(WaveformKind::Sine, "1000");
  player.Streamer.CmStart();
  platform::ProcessMessages(static_cast<int>(seconds * 1000));
  player.Streamer.CmStop();
  platform::ProcessMessages(300);

  const auto rec = ReadRaw(rawFile);
  const std::size_t blocks = static_cast<std::size_t>(seconds * SampleRate / BlockSamples) + 16;
  const auto exp = Reference(WaveformKind::Sine, "1000", blocks);
  std::size_t r = Find(rec, exp, 0, 0);
  if (r == std::string::npos) {
    std::printf("tone not found in the recording\n");
    return 2;
  }
  std::size_t e = 0, gaps = 0, gapSamples = 0;
  const std::size_t wanted = static_cast<std::size_t>((seconds - 0.3) * SampleRate);
  while (e < wanted) {
    if (r < rec.size() && rec[r] == exp[e]) {
      ++r;
      ++e;
      continue;
    }
    if (r >= rec.size()) break;
    // The tone is periodic, so search the continuation by its position in the stream.
    const std::size_t again = Find(rec, exp, e, r);
    if (again == std::string::npos) break;
    ++gaps;
    gapSamples += again - r;
    r = again;
  }
  std::printf("played %.1f s, matched %.1f s, gaps %zu (%.1f ms of silence or wrong samples)\n", seconds,
              static_cast<double>(e) / SampleRate, gaps, gapSamples * 1000.0 / SampleRate);
  return e >= wanted && gaps == 0 ? 0 : 1;
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The recorder asks for 5 ms: a longer latency of its own would hide the
// difference between us and the peer.
pid_t StartRecorder(const std::string& file) {
  return Spawn({"parec", "-d", "test_sink.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                "--latency-msec=5", file});
}

std::size_t FileSamples(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

// The recording's length over time, sampled every half millisecond, so
// that the moment the recorder held a given sample can be looked up.
class RecordingTimeline {
 public:
  explicit RecordingTimeline(std::string file) : File(std::move(file)), Watcher([this] { Watch(); }) {}
  ~RecordingTimeline() {
    Done = true;
    Watcher.join();
  }
  Clock::time_point HeldAt(std::size_t sample) {
    std::lock_guard lock(Lock);
    for (auto& [t, n] : Points) {
      if (n > sample) return t;
    }
    return Points.empty() ? Clock::now() : Points.back().first;
  }

 private:
  void Watch() {
    while (!Done) {
      const auto t = Clock::now();
      const std::size_t n = FileSamples(File);
      {
        std::lock_guard lock(Lock);
        if (Points.empty() || Points.back().second != n) Points.emplace_back(t, n);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  std::string File;
  std::mutex Lock;
  std::vector<std::pair<Clock::time_point, std::size_t>> Points;
  std::atomic<bool> Done{false};
  std::thread Watcher;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The blocks a sine from phase 0 at 1000 Hz runs before it reaches `phase`.
std::size_t BlocksBefore(std::uint32_t phase) {
  auto tables = std::make_unique<WaveTables>();
  NoiseRandom random;
  BuildWaveTables(*tables, random, 1);
  Oscillator o(*tables, random);
  SelectWaveform(o, WaveformKind::Sine);
  o.PhaseAccumulator = 0;
  UpdateIncrement(o, "1000");
  std::vector<std::int16_t> block(BlockSamples);
  std::size_t before = 0;
  while (o.PhaseAccumulator != phase && before < 64) {
    o.GenerateBlock(block.data());
    ++before;
  }
  return before;
}

struct LatencyRound {
  double Cold = 0, Warm = 0, Refresh = 0, Pacat = 0;
};

// One round: our first Start in this process (which may have to connect to
// the server), a Refresh, a second Start (connected, as after the program
// has filled its device list), then pacat started on the same tone. Each is
// timed from its call until the recorder holds the first sample of the new
// sound. False when a sound is not found or pacat fails.
bool MeasureRound(const std::string& file, RecordingTimeline& timeline, const std::string& pacatFile,
                  const std::string& pacatLatencyMs, LatencyRound& round) {
  Player player(WaveformKind::Sine, "1000");
  const std::size_t atCold = FileSamples(file);
  const auto coldCall = Clock::now();
  player.Streamer.CmStart();
  platform::ProcessMessages(1000);
  SelectWaveform(player.Osc, WaveformKind::Square);
  player.Frequency = "1500";
  const std::uint32_t phaseAtRefresh = player.Osc.PhaseAccumulator;
  const std::size_t atRefresh = FileSamples(file);
  const auto refreshCall = Clock::now();
  player.Streamer.Refresh();
  platform::ProcessMessages(1000);
  player.Streamer.CmStop();
  platform::ProcessMessages(300);

  SelectWaveform(player.Osc, WaveformKind::Sine);
  player.Frequency = "1000";
  player.Osc.PhaseAccumulator = 0;
  const std::size_t atWarm = FileSamples(file);
  const auto warmCall = Clock::now();
  player.Streamer.CmStart();
  platform::ProcessMessages(1000);
  player.Streamer.CmStop();
  platform::ProcessMessages(300);

  const std::size_t atPacat = FileSamples(file);
  const auto pacatCall = Clock::now();
  const pid_t pacat = Spawn({"pacat", "--rate=44100", "--channels=1", "--format=s16le",
                             "--latency-msec=" + pacatLatencyMs, pacatFile});
  int status = -1;
  if (pacat < 0 || waitpid(pacat, &status, 0) != pacat || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "play_tone: pacat failed (wait status %d)\n", status);
    return false;
  }
  platform::ProcessMessages(300);

  const auto rec = ReadRaw(file);
  const std::size_t before = BlocksBefore(phaseAtRefresh);
  const auto exp = Reference(WaveformKind::Sine, "1000", before + 24, before, WaveformKind::Square, "1500");
  const std::size_t cold = Find(rec, exp, 0, atCold);
  const std::size_t fresh = cold == std::string::npos ? cold : Find(rec, exp, before * BlockSamples, std::max(cold, atRefresh));
  const std::size_t warm = Find(rec, exp, 0, atWarm);
  const std::size_t theirs = Find(rec, exp, 0, atPacat);
  if (cold == std::string::npos || fresh == std::string::npos || warm == std::string::npos ||
      theirs == std::string::npos) {
    std::fprintf(stderr, "play_tone: a sound was not found in the recording\n");
    return false;
  }
  round.Cold = Ms(timeline.HeldAt(cold) - coldCall);
  round.Refresh = Ms(timeline.HeldAt(fresh) - refreshCall);
  round.Warm = Ms(timeline.HeldAt(warm) - warmCall);
  round.Pacat = Ms(timeline.HeldAt(theirs) - pacatCall);
  return true;
}

// One round against pacat (at --latency-msec=PACAT_MS), with a 5 ms
// recorder: an upper bound each, the recorder's own latency included alike.
// Prints "first-start MS second-start MS refresh MS pacat MS".
int Latency(const std::string& pacatLatencyMs) {
  const std::string stem = "/tmp/play_tone-latency-" + std::to_string(getpid());
  const std::string file = stem + ".raw", pacatFile = stem + "-pacat.raw";
  {
    const auto tone = Reference(WaveformKind::Sine, "1000", 24);
    std::ofstream(pacatFile, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                                     static_cast<std::streamsize>(tone.size() * 2));
  }
  const pid_t recorder = StartRecorder(file);
  int result = 0;
  LatencyRound round;
  {
    RecordingTimeline timeline(file);
    for (int i = 0; FileSamples(file) == 0 && result == 0; ++i) {
      if (recorder < 0 || i == 1000) {
        std::fprintf(stderr, "play_tone: the recorder does not record\n");
        result = 2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (result == 0 && !MeasureRound(file, timeline, pacatFile, pacatLatencyMs, round)) result = 2;
  }
  if (recorder > 0) {
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
  }
  std::remove(file.c_str());
  std::remove(pacatFile.c_str());
  if (result == 0)
    std::printf("first-start %.2f second-start %.2f refresh %.2f pacat %.2f\n", round.Cold, round.Warm, round.Refresh,
                round.Pacat);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--latency")
    return Latency(argc >= 3 ? argv[2] : "266");
  if (argc >= 4 && std::string(argv[1]) == "--check") return Check(std::atof(argv[2]), argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: play_tone SECONDS [FREQUENCY] | --check SECONDS RAWFILE | --latency [PACAT_MS]\n");
    return 1;
  }
  Player player(WaveformKind::Sine, argc >= 3 ? argv[2] : "1000");
  if (player.Streamer.CmStart() != 0) {
    std::fprintf(stderr, "play_tone: the device does not open\n");
    return 2;
  }
  platform::ProcessMessages(static_cast<int>(std::atof(argv[1]) * 1000));
  player.Streamer.CmStop();
  return 0;
}
