// play_tone: the playback streamer alone, for the playback benchmark scripts.
//   play_tone SECONDS [FREQUENCY]        plays a sine from phase 0 on device 0
//   play_tone --check SECONDS RAWFILE     plays, then counts the gaps in RAWFILE
//                                         (a recording of the sink's monitor)
//   play_tone --latency                   Start and Refresh to new sound, from a recording
// The recording for --latency is made here with parec from test_sink.monitor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class Player : public MessageTarget, public WaveStreamerHost {
 public:
  explicit Player(std::string frequencyText) : oscillator(tables, random), streamer(oscillator, *this), frequency(std::move(frequencyText)) {
    BuildWaveTables(tables, random, 1);
    SelectWaveform(oscillator, WaveformKind::Sine);
    window = CreateWindowHandle(*this, true);
  }
  ~Player() override {
    streamer.CmStop();
    DestroyWindowHandle(window);
  }
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return msg == MM_WOM_DONE ? streamer.EvWomDone(wParam, lParam) : 0;
  }
  HWND StreamerWindow() const override { return window; }
  int SelectedDevice() const override { return 0; }
  std::string FrequencyText() const override { return frequency; }

  WaveTables tables;
  NoiseRandom random;
  Oscillator oscillator;
  WaveStreamer streamer;
  std::string frequency;
  HWND window = 0;
};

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
  Player player("1000");
  player.streamer.CmStart();
  platform::ProcessMessages(static_cast<int>(seconds * 1000));
  player.streamer.CmStop();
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

pid_t StartRecorder(const std::string& file) {
  std::vector<std::string> args{"parec", "-d", "test_sink.monitor", "--raw", "--format=s16le", "--rate=44100",
                                "--channels=1", "--latency-msec=20", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, "parec", nullptr, nullptr, argv.data(), environ);
  return pid;
}

std::size_t FileSamples(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

// Start and Refresh, each timed from its call until the recorder holds the
// first sample of the new sound: an upper bound, the recorder's own latency
// (20 ms asked) included.
int Latency() {
  const std::string file = "/tmp/play_tone-latency-" + std::to_string(getpid()) + ".raw";
  const pid_t recorder = StartRecorder(file);
  // A timeline of the recording's length, sampled every half millisecond.
  std::vector<std::pair<Clock::time_point, std::size_t>> timeline;
  timeline.reserve(200000);
  std::mutex m;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      const auto t = Clock::now();
      const std::size_t n = FileSamples(file);
      {
        std::lock_guard lock(m);
        if (timeline.empty() || timeline.back().second != n) timeline.emplace_back(t, n);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int i = 0; FileSamples(file) == 0; ++i) {
    if (i == 1000) {
      done = true;
      watcher.join();
      std::printf("the recorder does not record\n");
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Player player("1000");
  const auto startCall = Clock::now();
  player.streamer.CmStart();
  platform::ProcessMessages(1000);
  SelectWaveform(player.oscillator, WaveformKind::Square);
  player.frequency = "1500";
  const std::uint32_t phaseAtRefresh = player.oscillator.PhaseAccumulator;
  const auto refreshCall = Clock::now();
  player.streamer.Refresh();
  platform::ProcessMessages(1000);
  player.streamer.CmStop();
  platform::ProcessMessages(200);
  done = true;
  watcher.join();
  kill(recorder, SIGTERM);
  waitpid(recorder, nullptr, 0);

  const auto rec = ReadRaw(file);
  std::remove(file.c_str());
  // How many blocks came before the refresh: the reference's phase tells.
  std::size_t before = 0;
  {
    auto tables = std::make_unique<WaveTables>();
    NoiseRandom random;
    BuildWaveTables(*tables, random, 1);
    Oscillator o(*tables, random);
    SelectWaveform(o, WaveformKind::Sine);
    o.PhaseAccumulator = 0;
    UpdateIncrement(o, "1000");
    std::vector<std::int16_t> block(BlockSamples);
    while (o.PhaseAccumulator != phaseAtRefresh && before < 64) {
      o.GenerateBlock(block.data());
      ++before;
    }
  }
  const auto exp = Reference(WaveformKind::Sine, "1000", before + 24, before, WaveformKind::Square, "1500");
  const std::size_t first = Find(rec, exp, 0, 0);
  const std::size_t fresh = first == std::string::npos ? first : Find(rec, exp, before * BlockSamples, first);
  if (first == std::string::npos || fresh == std::string::npos) {
    std::printf("tone not found in the recording\n");
    return 2;
  }
  auto heldAt = [&](std::size_t sample) {
    for (auto& [t, n] : timeline) {
      if (n > sample) return t;
    }
    return timeline.back().first;
  };
  const double startMs = std::chrono::duration<double, std::milli>(heldAt(first) - startCall).count();
  const double refreshMs = std::chrono::duration<double, std::milli>(heldAt(fresh) - refreshCall).count();
  std::printf("start to first sound: %.1f ms\nrefresh to new sound: %.1f ms\n", startMs, refreshMs);
  std::printf("(call until the recorder holds the sample; includes the recorder's 20 ms latency)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--latency") return Latency();
  if (argc >= 4 && std::string(argv[1]) == "--check") return Check(std::atof(argv[2]), argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: play_tone SECONDS [FREQUENCY] | --check SECONDS RAWFILE | --latency\n");
    return 1;
  }
  Player player(argc >= 3 ? argv[2] : "1000");
  if (player.streamer.CmStart() != 0) {
    std::fprintf(stderr, "play_tone: the device does not open\n");
    return 2;
  }
  platform::ProcessMessages(static_cast<int>(std::atof(argv[1]) * 1000));
  player.streamer.CmStop();
  return 0;
}
