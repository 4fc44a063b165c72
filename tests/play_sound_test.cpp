// qeltone-play as a real process against the test command's sound server,
// recorded from the sink's monitor: what it plays is the renderer's file
// sample for sample, a stop signal fades it out and exits 0, outputs are
// chosen by number, name or description, a server restart is played
// through, and every way it cannot play is said in words with its exit code.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/faded_end.h"
#include "tests/support/sound_recorder.h"
#include "tests/support/test_files.h"

namespace {

using Samples = std::vector<std::int16_t>;
using namespace std::chrono_literals;

// The data chunk of a 16-bit PCM WAV file, interleaved.
Samples WavData(const std::string& bytes) {
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return v;
  };
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le32(at + 4);
    if (bytes.compare(at, 4, "data") == 0 && at + 8 + size <= bytes.size()) {
      Samples s(size / 2);
      std::memcpy(s.data(), bytes.data() + at + 8, s.size() * 2);
      return s;
    }
    at += 8 + size + (size & 1u);
  }
  return {};
}

// One channel of interleaved stereo.
Samples Channel(const Samples& frames, int channel) {
  Samples s;
  for (std::size_t i = static_cast<std::size_t>(channel); i < frames.size(); i += 2) s.push_back(frames[i]);
  return s;
}

int PeakOf(const Samples& s, std::size_t from, std::size_t to) {
  int peak = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int{s[i]}));
  return peak;
}

// One run of the player, its output streams in files of the fixture's folder.
struct Player {
  pid_t Pid = -1;
  std::string Out, Err;

  std::string Stdout() const { return testfiles::ReadFile(Out); }
  std::string Stderr() const { return testfiles::ReadFile(Err); }
};

class PlaySoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "the test command starts the sound server";
    Dir = Folder.Make("qeltone-play");
    ASSERT_FALSE(Dir.empty());
    Build = std::getenv("QELTONE_BUILD_DIR");
  }

  void TearDown() override {
    for (pid_t pid : Running) {
      kill(pid, SIGKILL);
      testchild::WaitUpTo(pid, 5s);
    }
    for (int m : Modules) soundtest::UnloadModule(m);
  }

  Player Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{Build + "/qeltone-play"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string n = std::to_string(++Runs);
    Player p{-1, Dir + "/out" + n, Dir + "/err" + n};
    p.Pid = soundtest::StartProcess(argv, env, p.Out, p.Err);
    EXPECT_GT(p.Pid, 0);
    if (p.Pid > 0) Running.push_back(p.Pid);
    return p;
  }

  // Its exit code once it has ended within `limit`; -1 if it had to be killed.
  int Wait(const Player& p, std::chrono::milliseconds limit = 20s) {
    std::erase(Running, p.Pid);
    const auto status = testchild::WaitUpTo(p.Pid, limit);
    if (!status) {
      kill(p.Pid, SIGKILL);
      testchild::WaitUpTo(p.Pid, 5s);
    }
    return testchild::ExitCode(status);
  }

  // Runs it to its end: exit code, and what it said on each stream.
  struct Outcome {
    int Code;
    std::string Out, Err;
  };
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    Player p = Start(args, env);
    const int code = Wait(p);
    return {code, p.Stdout(), p.Stderr()};
  }

  Samples Render(std::vector<std::string> args) {
    const std::string file = Dir + "/render.wav";
    args.insert(args.begin(), Build + "/qeltone-render");
    args.insert(args.end(), {"-o", file});
    EXPECT_EQ(soundtest::RunProcess(args), 0);
    return WavData(testfiles::ReadFile(file));
  }

  // A null sink of the test's own, unloaded at the end; bit-exact on both
  // servers, as tools/sound-server makes the test sink.
  void AddSink(const std::string& name, const std::string& description, int channels) {
    std::vector<std::string> args{"module-null-sink", "sink_name=" + name, "rate=44100",
                                  "channels=" + std::to_string(channels),
                                  channels == 1 ? "channel_map=mono" : "channel_map=front-left,front-right",
                                  "sink_properties=device.description=" + description};
    if (soundtest::ServerKind() == "pulseaudio") args.insert(args.end(), {"format=s16le", "norewinds=1"});
    const int module = soundtest::LoadModule(args);
    ASSERT_GE(module, 0);
    Modules.push_back(module);
    for (int i = 0; i < 100 && soundtest::PactlOutput({"list", "short", "sinks"}).find(name) == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
  }

  // Plays `args` to the end while recording `sink`; the recording.
  Samples PlayAndRecord(const std::vector<std::string>& args, const std::string& sink = "test_sink",
                        int channels = 1) {
    soundtest::SoundRecorder recorder(sink + ".monitor", "", channels);
    EXPECT_TRUE(recorder.WaitReady());
    const Outcome o = Run(args);
    EXPECT_EQ(o.Code, 0) << o.Err;
    EXPECT_EQ(o.Err, "");
    std::this_thread::sleep_for(200ms);
    return recorder.Stop();
  }

  // `expected` whole in `recorded`, from its first sample that is not 0.
  static void ExpectAllOf(const Samples& recorded, const Samples& expected) {
    ASSERT_FALSE(expected.empty());
    const auto first = std::find_if(expected.begin(), expected.end(), [](std::int16_t s) { return s != 0; });
    const std::size_t skip = static_cast<std::size_t>(first - expected.begin());
    const Samples tail(expected.begin() + static_cast<std::ptrdiff_t>(skip), expected.end());
    const std::size_t at = soundtest::FindSamples(recorded, tail);
    ASSERT_NE(at, soundtest::NotFound) << "the signal is not in the recording";
    EXPECT_EQ(soundtest::MatchingRun(recorded, at, tail), tail.size()) << "a gap or a wrong sample";
  }

  testfiles::TestFolder Folder;
  std::string Dir, Build;
  std::vector<pid_t> Running;
  int Runs = 0;
  std::vector<int> Modules;
};

TEST_F(PlaySoundTest, PinkNoiseAtMinus20RmsIsTheRenderedFileSampleForSample) {
  const std::vector<std::string> signal{"--wave", "pink", "--rms", "-20", "--seed", "1", "--duration", "2"};
  ExpectAllOf(PlayAndRecord(signal), Render(signal));
}

TEST_F(PlaySoundTest, ALeftChannelSineOnAStereoSinkIsTheRenderedFileAndTheRightChannelSilent) {
  AddSink("stereo_sink", "Stereo-Sink", 2);
  const std::vector<std::string> signal{"--freq", "1000", "--rms", "-10", "--channel", "left", "--duration", "1.5"};
  std::vector<std::string> args = signal;
  args.insert(args.end(), {"--device", "stereo_sink"});
  const Samples recorded = PlayAndRecord(args, "stereo_sink", 2);
  const Samples expected = Render(signal);
  ExpectAllOf(recorded, expected);
  EXPECT_EQ(PeakOf(Channel(recorded, 1), 0, recorded.size()), 0) << "sound in the right channel";
  EXPECT_GT(PeakOf(Channel(recorded, 0), 0, recorded.size()), 10000);
}

// Without --duration it plays until a stop signal; then it fades out
// rather than stop with a step, and exits 0. What played until then is the
// start of the rendered signal.
TEST_F(PlaySoundTest, EachStopSignalEndsAnEndlessPlayWithAFadeAndExitZero) {
  const Samples rendered = Render({"--wave", "pink", "--rms", "-20", "--seed", "1", "--duration", "10"});
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    soundtest::SoundRecorder recorder;
    ASSERT_TRUE(recorder.WaitReady());
    Player p = Start({"--wave", "pink", "--rms", "-20", "--seed", "1"});
    std::this_thread::sleep_for(800ms);
    kill(p.Pid, sig);
    EXPECT_EQ(Wait(p, 3s), 0) << p.Stderr();
    EXPECT_EQ(p.Stderr(), "");
    std::this_thread::sleep_for(200ms);
    const Samples recorded = recorder.Stop();

    const std::size_t at = soundtest::FindSamples(recorded, rendered);
    ASSERT_NE(at, soundtest::NotFound);
    const std::size_t run = soundtest::MatchingRun(recorded, at, rendered);
    EXPECT_GT(run, 22050u) << "less than half a second played as rendered";
    soundtest::ExpectFadedEnd(recorded, at, run, rendered, 0, strsignal(sig));
  }
}

TEST_F(PlaySoundTest, OutputsAreListedAndChosenByNumberNameOrDescription) {
  AddSink("second_sink", "Second-Sink", 1);
  const Outcome listed = Run({"--list-devices"});
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_EQ(listed.Out.find("0: Test-Sink [test_sink] (default)\n"), 0u) << listed.Out;
  const std::size_t line = listed.Out.find(": Second-Sink [second_sink]\n");
  ASSERT_NE(line, std::string::npos) << listed.Out;
  const std::string number = listed.Out.substr(listed.Out.rfind('\n', line) + 1, line - listed.Out.rfind('\n', line) - 1);

  const Samples expected = Render({"--freq", "440", "--duration", "0.5"});
  for (const std::string& device : {number, std::string("second_sink"), std::string("Second-Sink"),
                                    std::string("second-SINK")}) {
    SCOPED_TRACE(device);
    ExpectAllOf(PlayAndRecord({"--freq", "440", "--duration", "0.5", "--device", device}, "second_sink"), expected);
  }
}

// Every problem in words on stderr with its exit code; a usage problem
// points to --help. Clipping is no failure: it is counted and said once.
TEST_F(PlaySoundTest, ProblemsAreSaidInWordsWithTheirExitCodes) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    int Code;
    std::string Said;
  };
  const std::vector<Case> cases = {
      {{"--device", "7"}, {}, 2, "qeltone-play: there is no output number 7"},
      {{"--device", "no_such_sink"}, {}, 2, "there is no output called 'no_such_sink'"},
      {{"--duration", "1"}, {"PULSE_SERVER=unix:" + Dir + "/none"}, 2, "cannot reach the sound server"},
      {{"--list-devices"}, {"PULSE_SERVER=unix:" + Dir + "/none"}, 2, "cannot reach the sound server"},
      {{"--wave", "pink", "--level", "-20"}, {}, 1, "--rms"},
      {{"--wave", "brown", "--duration", "5"}, {}, 1, "--rms"},
      {{"--format", "s24"}, {}, 1, "--format"},
      {{"--sweep", "2000"}, {}, 1, "--sweep needs --duration"},
      {{"--loud"}, {}, 1, "--loud"},
      {{"--wave", "sawtooth", "--rms", "0", "--duration", "0.3"}, {}, 0, " were beyond full scale and were clipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.front() + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    const Outcome o = Run(c.Args, c.Env);
    EXPECT_EQ(o.Code, c.Code);
    EXPECT_NE(o.Err.find(c.Said), std::string::npos) << o.Err;
    EXPECT_EQ(o.Err.find("Try 'qeltone-play --help'") != std::string::npos, c.Code == 1) << o.Err;
    EXPECT_EQ(o.Out, "");
    EXPECT_EQ(std::count(o.Err.begin(), o.Err.end(), '\n'), c.Code == 1 ? 2 : 1) << o.Err;
  }
}

TEST_F(PlaySoundTest, AnOutputThatGoesAwayEndsThePlayWithExitTwo) {
  AddSink("going_sink", "Going-Sink", 1);
  soundtest::SoundRecorder recorder("going_sink.monitor");
  ASSERT_TRUE(recorder.WaitReady());
  Player p = Start({"--device", "Going-Sink"});
  for (int i = 0; i < 100 && PeakOf(recorder.Recorded(), 0, SIZE_MAX) == 0; ++i) std::this_thread::sleep_for(20ms);
  soundtest::UnloadModule(Modules.back());
  Modules.pop_back();
  EXPECT_EQ(Wait(p, 5s), 2);
  EXPECT_NE(p.Stderr().find("qeltone-play: the output 'Going-Sink' is no longer there"), std::string::npos)
      << p.Stderr();
}

// A server of its own, killed while the player plays and started again a
// second later: the player says so, plays on, and still stops cleanly.
TEST_F(PlaySoundTest, AServerRestartIsPlayedThrough) {
  soundtest::SoundServer server(soundtest::TempDir() + "/server");
  ASSERT_TRUE(server.Start());
  Player p = Start({"--freq", "500"}, {server.Env()});
  std::this_thread::sleep_for(500ms);
  server.Kill();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server.Start());
  soundtest::SoundRecorder recorder("test_sink.monitor", server.Env());
  ASSERT_TRUE(recorder.WaitReady());
  Samples recorded;
  for (int i = 0; i < 150 && PeakOf(recorded, 0, SIZE_MAX) < 10000; ++i) {
    std::this_thread::sleep_for(20ms);
    recorded = recorder.Recorded();
  }
  EXPECT_GE(PeakOf(recorded, 0, SIZE_MAX), 10000) << "no tone after the restart";
  kill(p.Pid, SIGINT);
  EXPECT_EQ(Wait(p, 3s), 0);
  const std::string said = p.Stderr();
  EXPECT_NE(said.find("the sound server went away"), std::string::npos) << said;
  EXPECT_NE(said.find("the sound server is back"), std::string::npos) << said;
}

}  // namespace
