// The playback streamer through the real wave-output layer, libpulse
// and the test sound server: what the sink played is compared sample for
// sample with a freshly built oscillator's output.
#include "audio/wave_streamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/messages.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"
#include "tests/support/faded_end.h"
#include "tests/support/sound_recorder.h"
#include "tests/support/reference_tone.h"
#include "tests/support/streamer_dialog.h"

namespace {

using soundtest::FindSamples;
using soundtest::MatchingRun;
using soundtest::NotFound;
using soundtest::SoundRecorder;

constexpr std::size_t Ms(double ms) { return static_cast<std::size_t>(ms * 44.1); }
double ToMs(double samples) { return samples / 44.1; }

// The streamer's host, counting the refills of the device now playing.
class ToneDialog : public StreamerDialog {
 public:
  using StreamerDialog::StreamerDialog;

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    if (msg == MM_WOM_DONE && Streamer.Playing && static_cast<HWAVEOUT>(wParam) == Streamer.WaveOut &&
        (std::atomic_ref<DWORD>(header->dwFlags).load() & WHDR_DONE)) {
      ++Refills;
      if (OnRefill) OnRefill(Refills);
    }
    return StreamerDialog::HandleMessage(msg, wParam, lParam);
  }

  // Blocks generated since the last start.
  int Generated() const { return WaveStreamer::BufferCount + Refills; }

  // Lets the tone play `ms`, stops it and lets the reset's reports come;
  // the blocks generated since the last start.
  int PlayThenStop(int ms) {
    platform::ProcessMessages(ms);
    const int generated = Generated();
    Streamer.CmStop();
    platform::ProcessMessages(300);  // the fade plays out after the call
    return generated;
  }

  int Refills = 0;
  std::function<void(int)> OnRefill;
};

bool AllZero(const std::vector<std::int16_t>& v, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < v.size(); ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

// Where `expected` begins in the recording and how long it then matches.
struct Match {
  std::size_t At = NotFound;
  std::size_t Length = 0;
  std::size_t End() const { return At + Length; }
};
Match Locate(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& expected,
             std::size_t from = 0) {
  Match m;
  m.At = FindSamples(recorded, expected, from);
  if (m.At != NotFound) m.Length = MatchingRun(recorded, m.At, expected);
  return m;
}

// Where the first `blocks` blocks of a freshly started tone begin in the recording.
Match LocateTone(const std::vector<std::int16_t>& recorded, WaveformKind kind, const char* frequency, int blocks,
                 std::size_t from = 0) {
  return Locate(recorded, ReferenceTone(kind, frequency).Blocks(blocks), from);
}

struct ToneCase {
  WaveformKind Kind;
  const char* Frequency;
  int PlayMs;
};

TEST(WaveStreamer, StartPlaysTheOscillatorFromPhaseZeroBitForBitWithoutGaps) {
  const ToneCase cases[] = {
      {WaveformKind::Sine, "1000", 3000},
      {WaveformKind::Square, "441.5", 1200},
      {WaveformKind::Sawtooth, "55", 1200},
      {WaveformKind::Impulse, "2000", 1200},
      {WaveformKind::Noise, "1000", 1200},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(std::string("kind ") + std::to_string(static_cast<int>(c.Kind)) + " at " + c.Frequency);
    ToneDialog dialog(c.Kind, c.Frequency);
    SoundRecorder recorder;
    ASSERT_TRUE(recorder.WaitReady());
    const std::size_t calledAt = recorder.RecordedSamples();
    ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
    EXPECT_TRUE(dialog.Streamer.Playing);
    const int generated = dialog.PlayThenStop(c.PlayMs);
    const auto recorded = recorder.Stop();

    const Match m = LocateTone(recorded, c.Kind, c.Frequency, generated);
    ASSERT_NE(m.At, NotFound);
    EXPECT_GE(m.Length, Ms(c.PlayMs - 200)) << "a gap or a wrong sample " << ToMs(m.Length) << " ms in";
    EXPECT_TRUE(soundtest::FadesToSilence(recorded, m.End(), recorded.size(), ReferenceTone(c.Kind, c.Frequency).Blocks(generated), m.Length))
        << "something other than the tone, faded, was played";
    // Quantised by the sink's render period: the first sample lands in the
    // first block the sink renders after the stream has data.
    std::printf("start to first sound: %.1f ms after the recorder's last sample at the call\n",
                ToMs(static_cast<double>(m.At) - static_cast<double>(calledAt)));
  }
}

// Stop fades what the server still holds: the tone plays bit for bit from
// phase 0 up to the fade, then falls to silence within a few milliseconds.
TEST(WaveStreamer, StopFadesTheToneOutWithoutAClick) {
  const WaveformKind kinds[] = {WaveformKind::Sine, WaveformKind::Square, WaveformKind::Noise};
  const unsigned seed = std::random_device{}();
  std::printf("stop moments from seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> playMs(500, 800);
  for (WaveformKind kind : kinds) {
    const std::string label = std::string(SettingsName(kind)) + " 1000 Hz, Stop";
    ToneDialog dialog(kind, "1000");
    SoundRecorder recorder;
    ASSERT_TRUE(recorder.WaitReady());
    ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
    const int ms = playMs(random);
    const int generated = dialog.PlayThenStop(ms);
    const auto recorded = recorder.Stop();
    const auto expected = ReferenceTone(kind, "1000").Blocks(generated);
    const Match m = Locate(recorded, expected);
    ASSERT_NE(m.At, NotFound) << label;
    EXPECT_GE(m.Length, Ms(ms - 200)) << label;
    soundtest::ExpectFadedEnd(recorded, m.At, m.Length, expected, 0, label);
  }
}

TEST(WaveStreamer, RefreshCutsToTheNewSoundAtTheOscillatorsPhase) {
  ToneDialog dialog(WaveformKind::Sine, "1000");
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  platform::ProcessMessages(700);

  const int before = dialog.Generated();
  const std::uint32_t phaseBefore = dialog.Osc.PhaseAccumulator;
  SelectWaveform(dialog.Osc, WaveformKind::Square);
  dialog.Frequency = "1500";
  const std::size_t calledAt = recorder.RecordedSamples();
  dialog.Streamer.Refresh();
  EXPECT_NE(dialog.Osc.PhaseAccumulator, 0u);
  dialog.Refills = 0;
  const int after = dialog.PlayThenStop(1000);
  const auto recorded = recorder.Stop();

  ReferenceTone reference(WaveformKind::Sine, "1000");
  const auto oldSound = reference.Blocks(before);
  ASSERT_EQ(reference.Osc.PhaseAccumulator, phaseBefore);
  SelectWaveform(reference.Osc, WaveformKind::Square);
  UpdateIncrement(reference.Osc, "1500");
  const auto newSound = reference.Blocks(after);

  const Match oldMatch = Locate(recorded, oldSound);
  ASSERT_NE(oldMatch.At, NotFound);
  EXPECT_GE(oldMatch.Length, Ms(500));
  const Match newMatch = Locate(recorded, newSound, oldMatch.At + oldMatch.Length / 2);
  ASSERT_NE(newMatch.At, NotFound) << "the new sound does not continue from the oscillator's phase";
  EXPECT_GE(newMatch.At + 8, oldMatch.End());
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, oldMatch.End(), newMatch.At, oldSound, oldMatch.Length))
      << "between the fade and the new sound";
  EXPECT_GE(newMatch.Length, Ms(800));
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, newMatch.End(), recorded.size(), newSound, newMatch.Length));
  // The recorder's position at the call lags the sink by its own latency,
  // so both figures are upper bounds of the true delay.
  const double cutMs = ToMs(static_cast<double>(oldMatch.End()) - static_cast<double>(calledAt));
  const double newMs = ToMs(static_cast<double>(newMatch.At) - static_cast<double>(calledAt));
  std::printf("refresh: old sound cut %.1f ms after the call, new sound from %.1f ms\n", cutMs, newMs);
  EXPECT_LT(cutMs, ToMs(BlockSamples)) << "the cut came later than one device period";
}

TEST(WaveStreamer, StopTwiceThenStartAgainFromPhaseZeroIgnoringLateReports) {
  ToneDialog dialog(WaveformKind::Triangle, "700");
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  platform::ProcessMessages(500);
  const int firstRun = dialog.Generated();
  dialog.Streamer.CmStop();
  EXPECT_FALSE(dialog.Streamer.Playing);
  for (const WAVEHDR& h : dialog.Streamer.Headers) EXPECT_EQ(h.dwFlags, 0u);
  const std::uint32_t phase = dialog.Osc.PhaseAccumulator;
  dialog.Streamer.CmStop();
  // The reset's reports come now, after Stop, and change nothing.
  platform::ProcessMessages(300);
  EXPECT_EQ(dialog.Osc.PhaseAccumulator, phase);
  EXPECT_FALSE(dialog.Streamer.Playing);
  // Nor does a report that names the closed device with a finished header.
  dialog.Streamer.Headers[0].dwFlags = WHDR_DONE;
  dialog.Streamer.EvWomDone(dialog.Streamer.WaveOut + 1u, reinterpret_cast<LPARAM>(&dialog.Streamer.Headers[0]));
  EXPECT_EQ(dialog.Osc.PhaseAccumulator, phase);
  dialog.Streamer.Headers[0].dwFlags = 0;

  dialog.Refills = 0;
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  const int secondRun = dialog.PlayThenStop(800);
  const auto recorded = recorder.Stop();

  const Match first = LocateTone(recorded, WaveformKind::Triangle, "700", firstRun);
  ASSERT_NE(first.At, NotFound);
  EXPECT_GE(first.Length, Ms(350));
  const Match second = LocateTone(recorded, WaveformKind::Triangle, "700", secondRun, first.End());
  ASSERT_NE(second.At, NotFound);
  EXPECT_GE(second.Length, Ms(650));
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, first.End(), second.At,
                                        ReferenceTone(WaveformKind::Triangle, "700").Blocks(firstRun), first.Length));
}

TEST(WaveStreamer, NoSelectionOpensNothingAndStoppedRefreshChangesNothing) {
  ToneDialog dialog;
  dialog.Device = -1;
  dialog.Osc.PhaseAccumulator = 12345;
  dialog.Osc.PhaseIncrement = 77;
  EXPECT_EQ(dialog.Streamer.CmStart(), 0u);
  EXPECT_FALSE(dialog.Streamer.Playing);
  EXPECT_EQ(dialog.Streamer.WaveOut, 0);
  EXPECT_EQ(dialog.Streamer.BufferMemory, 0);
  EXPECT_EQ(dialog.Osc.PhaseAccumulator, 12345u);
  dialog.Streamer.Refresh();
  dialog.Streamer.EvDeviceChange();
  dialog.Streamer.CmStop();
  EXPECT_EQ(dialog.Osc.PhaseIncrement, 77);
  EXPECT_FALSE(dialog.Streamer.Playing);

  dialog.Device = 999;  // a row past the list: the open fails and nothing stays open
  EXPECT_EQ(dialog.Streamer.CmStart(), static_cast<UINT>(MMSYSERR_BADDEVICEID));
  EXPECT_FALSE(dialog.Streamer.Playing);
  EXPECT_EQ(dialog.Osc.PhaseAccumulator, 0u);  // steps 3 and 4 stay done
}

TEST(WaveStreamer, DeviceChangeWhilePlayingMovesTheToneToTheNewDeviceFromPhaseZero) {
  const int module = soundtest::LoadModule({"module-null-sink", "sink_name=second_sink", "format=s16le",
                                            "rate=44100", "channels=1", "channel_map=mono", "norewinds=1",
                                            "sink_properties=device.description=Second-Sink"});
  ASSERT_GE(module, 0);
  int second = -1;
  for (int tries = 0; tries < 100 && second < 0; ++tries) {
    platform::ProcessMessages(20);
    for (UINT d = 0; d < waveOutGetNumDevs(); ++d) {
      WAVEOUTCAPS caps{};
      if (waveOutGetDevCaps(d, &caps, sizeof caps) == 0 && std::string(caps.szPname) == "Second-Sink") {
        second = static_cast<int>(d);
      }
    }
  }
  ASSERT_GT(second, 0) << "the default device comes first";
  {
    ToneDialog dialog(WaveformKind::Sine, "440");
    SoundRecorder first;
    SoundRecorder other("second_sink.monitor");
    ASSERT_TRUE(first.WaitReady());
    ASSERT_TRUE(other.WaitReady());

    dialog.Device = second;
    dialog.Streamer.EvDeviceChange();  // stopped: only the next start uses it
    EXPECT_FALSE(dialog.Streamer.Playing);
    dialog.Device = 0;
    ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
    platform::ProcessMessages(500);
    const int firstRun = dialog.Generated();
    dialog.Device = second;
    dialog.Refills = 0;
    dialog.Streamer.EvDeviceChange();
    EXPECT_TRUE(dialog.Streamer.Playing);
    const int secondRun = dialog.PlayThenStop(900);

    const auto onFirst = first.Stop();
    const auto onSecond = other.Stop();
    const Match a = LocateTone(onFirst, WaveformKind::Sine, "440", firstRun);
    ASSERT_NE(a.At, NotFound);
    EXPECT_GE(a.Length, Ms(350));
    soundtest::ExpectFadedEnd(onFirst, a.At, a.Length, ReferenceTone(WaveformKind::Sine, "440").Blocks(firstRun), 0,
                              "sine 440 Hz, a move to another output");
    const Match b = LocateTone(onSecond, WaveformKind::Sine, "440", secondRun);
    ASSERT_NE(b.At, NotFound);
    EXPECT_GE(b.Length, Ms(750));
    EXPECT_TRUE(AllZero(onSecond, 0, b.At));
  }
  soundtest::UnloadModule(module);
}

// Each Refresh flushes the device and fills it anew; every new sound must
// play bit for bit until the next, with nothing but silence at the cuts.
// The moments are random (the seed is printed) so that the cuts fall at
// every point of the device's feeding cycle.
TEST(WaveStreamer, RefreshAfterRefreshEachNewSoundPlaysWithoutAnInsertedOrLostSample) {
  struct Segment {
    WaveformKind Kind;
    const char* Frequency;
  };
  const Segment segments[] = {
      {WaveformKind::Sine, "1000"},      {WaveformKind::Sawtooth, "523.25"}, {WaveformKind::Sine, "1234.5"},
      {WaveformKind::Triangle, "311.1"}, {WaveformKind::Square, "97.3"},     {WaveformKind::Sine, "2718.28"},
      {WaveformKind::Sawtooth, "61.7"},  {WaveformKind::Sine, "440"},
  };
  const unsigned seed = std::random_device{}();
  std::printf("refresh moments from seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> playMs(500, 700);

  ToneDialog dialog(segments[0].Kind, segments[0].Frequency);
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  std::vector<std::uint32_t> phases{0};
  std::vector<int> durations;
  for (std::size_t k = 0; k < std::size(segments); ++k) {
    durations.push_back(playMs(random));
    platform::ProcessMessages(durations.back());
    if (k + 1 == std::size(segments)) break;
    SelectWaveform(dialog.Osc, segments[k + 1].Kind);
    dialog.Frequency = segments[k + 1].Frequency;
    phases.push_back(dialog.Osc.PhaseAccumulator);
    dialog.Streamer.Refresh();
  }
  dialog.Streamer.CmStop();
  platform::ProcessMessages(300);
  const auto recorded = recorder.Stop();

  std::size_t from = 0;
  std::size_t previousEnd = 0;
  std::vector<std::int16_t> previous;
  std::size_t previousLength = 0;
  for (std::size_t k = 0; k < std::size(segments); ++k) {
    SCOPED_TRACE("segment " + std::to_string(k) + " at " + segments[k].Frequency + " Hz, " +
                 std::to_string(durations[k]) + " ms");
    ReferenceTone reference(segments[k].Kind, segments[k].Frequency);
    reference.Osc.PhaseAccumulator = phases[k];
    const auto expected = reference.Blocks(durations[k] / 90 + WaveStreamer::BufferCount + 2);
    const Match m = Locate(recorded, expected, from);
    ASSERT_NE(m.At, NotFound);
    // Less than the whole time only by the start of the new stream and the
    // cut, each well under 100 ms; an inserted or lost sample ends the run.
    EXPECT_GE(m.Length, Ms(durations[k] - 100))
        << "the sound breaks off " << ToMs(m.Length) << " ms in, at sample " << m.End();
    if (k > 0) {
      EXPECT_GE(m.At, previousEnd);
      EXPECT_TRUE(soundtest::FadesToSilence(recorded, previousEnd, m.At, previous, previousLength))
          << "something else between the fade and the new sound";
    }
    from = m.At + m.Length / 2;
    previousEnd = m.End();
    previous = expected;
    previousLength = m.Length;
  }
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, previousEnd, recorded.size(), previous, previousLength));
}

TEST(WaveStreamer, AProgramThreadBusyFor400MsLeavesNoGap) {
  ToneDialog dialog(WaveformKind::Sawtooth, "330");
  dialog.OnRefill = [](int n) {
    if (n == 3) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  SoundRecorder recorder;
  ASSERT_TRUE(recorder.WaitReady());
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  const int generated = dialog.PlayThenStop(1600);
  const auto recorded = recorder.Stop();
  const Match m = LocateTone(recorded, WaveformKind::Sawtooth, "330", generated);
  ASSERT_NE(m.At, NotFound);
  EXPECT_GE(m.Length, Ms(1400)) << "gap " << ToMs(m.Length) << " ms in";
}

// Run in a child process each, with a server of its own.
TEST(WaveStreamer, WithoutASoundServerThereIsNoDeviceAndStartOpensNothing) {
  EXPECT_EQ(soundtest::RunTestInChild("WaveStreamerChild.NoSoundServer",
                                      {"PULSE_SERVER=unix:/nonexistent/qeltone/native"}),
            0);
}

TEST(WaveStreamer, SurvivesTheSoundServerDyingAndPlaysAgainOnceItIsBack) {
  EXPECT_EQ(soundtest::RunTestInChild("WaveStreamerChild.ServerDies"), 0);
}

TEST(WaveStreamerChild, NoSoundServer) {
  if (!soundtest::InChild("WaveStreamerChild.NoSoundServer")) GTEST_SKIP() << "runs in a child of another test";
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  ToneDialog dialog;
  EXPECT_NE(dialog.Streamer.CmStart(), 0u);
  EXPECT_FALSE(dialog.Streamer.Playing);
  dialog.Streamer.CmStop();
  EXPECT_FALSE(dialog.Streamer.Playing);
}

TEST(WaveStreamerChild, ServerDies) {
  if (!soundtest::InChild("WaveStreamerChild.ServerDies")) GTEST_SKIP() << "runs in a child of another test";
  const std::string dir = soundtest::TempDir();
  soundtest::SoundServer server(dir + "/pulse");
  ASSERT_TRUE(server.Start());
  setenv("PULSE_SERVER", server.Address().c_str(), 1);

  ToneDialog dialog;
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  platform::ProcessMessages(400);
  server.Stop();
  platform::ProcessMessages(1000);  // reports stop coming; nothing else happens
  dialog.Streamer.CmStop();
  EXPECT_FALSE(dialog.Streamer.Playing);
  dialog.Streamer.CmStart();  // may fail or play into nothing; either way Stop still works
  platform::ProcessMessages(200);
  dialog.Streamer.CmStop();

  ASSERT_TRUE(server.Start());
  // The layer connects again by itself, and at once when asked to open.
  bool playing = false;
  for (int tries = 0; tries < 40 && !playing; ++tries) {
    platform::ProcessMessages(250);
    playing = dialog.Streamer.CmStart() == 0;
    dialog.Streamer.CmStop();
  }
  ASSERT_TRUE(playing);
  platform::ProcessMessages(300);  // the probes' fades play out
  SoundRecorder recorder("test_sink.monitor", server.Env());
  ASSERT_TRUE(recorder.WaitReady());
  dialog.Refills = 0;
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  const int generated = dialog.PlayThenStop(700);
  const auto recorded = recorder.Stop();
  const Match m = LocateTone(recorded, WaveformKind::Sine, "1000", generated);
  ASSERT_NE(m.At, NotFound);
  EXPECT_GE(m.Length, Ms(550));
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
