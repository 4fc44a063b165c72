// The playback streamer's answers to a device that fails, on a backend
// without a server: an open, a prepare or a write that fails, a device
// that dies while it plays, and a server that goes and comes back or not.
#include "audio/wave_streamer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gui/messages.h"
#include "tests/support/null_wave_backend.h"
#include "tests/support/reference_tone.h"
#include "tests/support/streamer_dialog.h"

namespace {

using soundtest::NullWaveBackend;
using Failure = std::pair<int, UINT>;  // the device, and why

// The streamer's host, and what it was told.
class ToneDialog : public StreamerDialog {
 public:
  explicit ToneDialog(int selected = 0) { Device = selected; }
  void PlaybackFailed(int failedDevice, UINT reason) override { Failures.emplace_back(failedDevice, reason); }

  // Stopped, with no device and every header clear.
  void ExpectStopped() const {
    EXPECT_FALSE(Streamer.Playing);
    EXPECT_EQ(Streamer.WaveOut, 0);
    for (const WAVEHDR& h : Streamer.Headers) EXPECT_EQ(h.dwFlags, 0u);
  }

  std::vector<Failure> Failures;
};

TEST(WaveStreamerFailures, AnOpenThatFailsReturnsItsCodeAndLeavesPlaybackStopped) {
  struct Case {
    const char* What;
    void (*Plant)(NullWaveBackend&);
    MMRESULT Result;
  };
  const Case cases[] = {
      {"the output gone", [](NullWaveBackend& b) { b.Outputs[0].Present = false; }, MMSYSERR_BADDEVICEID},
      {"the server gone", [](NullWaveBackend& b) { b.Answering = false; }, MMSYSERR_NODRIVER},
      {"the output busy", [](NullWaveBackend& b) { b.Outputs[0].OpenFailure = MMSYSERR_ERROR; }, MMSYSERR_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    NullWaveBackend backend;
    c.Plant(backend);
    ToneDialog dialog;
    dialog.Osc.PhaseAccumulator = 12345;
    EXPECT_EQ(dialog.Streamer.CmStart(), c.Result);
    dialog.ExpectStopped();
    EXPECT_EQ(backend.OpenCount(), 0u);
    // The phase and the increment are set before the open, and stay.
    EXPECT_EQ(dialog.Osc.PhaseAccumulator, 0u);
    ReferenceTone reference(WaveformKind::Sine, "1000");
    EXPECT_EQ(dialog.Osc.PhaseIncrement, reference.Osc.PhaseIncrement);
    EXPECT_TRUE(dialog.Failures.empty()) << "Start's caller says why, not the host";
    dialog.Streamer.CmStop();
    dialog.ExpectStopped();
  }
}

// The prepare's result is not looked at; the write that follows is refused
// as unprepared, and that ends playback as any refused write does.
TEST(WaveStreamerFailures, APrepareThatFailsStopsPlaybackAndTheHostHearsWhy) {
  NullWaveBackend backend;
  backend.PrepareFailure = MMSYSERR_NOMEM;
  ToneDialog dialog;
  dialog.Streamer.CmStart();
  dialog.ExpectStopped();
  EXPECT_EQ(backend.OpenCount(), 0u);
  EXPECT_EQ(backend.Queued(), 0u);
  EXPECT_EQ(dialog.Failures, (std::vector<Failure>{{0, WAVERR_UNPREPARED}}));
}

// The device hands every buffer back and refuses the refill: playback
// stops at once, the host hears which output and why, once, and the
// reports still on their way change nothing.
TEST(WaveStreamerFailures, ADeviceThatDiesWhilePlayingStopsPlaybackAndTheHostHearsWhyOnce) {
  const MMRESULT reasons[] = {MMSYSERR_BADDEVICEID, MMSYSERR_ERROR};
  for (MMRESULT why : reasons) {
    SCOPED_TRACE("reason " + std::to_string(why));
    NullWaveBackend backend;
    backend.Outputs.push_back({"second", "Second"});
    ToneDialog dialog(1);
    ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
    EXPECT_EQ(backend.Queued(), static_cast<std::size_t>(WaveStreamer::BufferCount));
    backend.Play(2);
    platform::ProcessMessages();
    EXPECT_EQ(backend.Queued(), static_cast<std::size_t>(WaveStreamer::BufferCount)) << "refilled and queued again";
    backend.Kill(why);
    platform::ProcessMessages();
    dialog.ExpectStopped();
    EXPECT_EQ(backend.OpenCount(), 0u);
    EXPECT_EQ(dialog.Failures, (std::vector<Failure>{{1, why}}));
  }
}

TEST(WaveStreamerFailures, AWriteRefusedByARefreshStopsPlaybackOnce) {
  NullWaveBackend backend;
  ToneDialog dialog;
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  backend.Kill(MMSYSERR_BADDEVICEID);  // its reports not yet handled
  dialog.Streamer.Refresh();
  dialog.ExpectStopped();
  platform::ProcessMessages();
  EXPECT_EQ(backend.OpenCount(), 0u);
  EXPECT_EQ(dialog.Failures, (std::vector<Failure>{{0, MMSYSERR_BADDEVICEID}}));
}

// The server goes while the tone plays: the streamer waits with its ring,
// tries to open the same output again on each tick of its timer, and plays
// on from the oscillator's phase, at the frequency typed meanwhile, once
// the server is back.
TEST(WaveStreamerFailures, TheServerGoneWhilePlayingResumesFromTheOscillatorsPhaseOnceItIsBack) {
  NullWaveBackend backend;
  platform::ManualTimerClock clock;
  ToneDialog dialog;
  ASSERT_EQ(dialog.Streamer.CmStart(), 0u);
  backend.Play(3);
  platform::ProcessMessages();
  backend.Answering = false;
  backend.Kill(MMSYSERR_NODRIVER);
  platform::ProcessMessages();
  EXPECT_TRUE(dialog.Streamer.Playing);
  EXPECT_EQ(dialog.Streamer.WaveOut, 0);
  EXPECT_NE(dialog.Streamer.BufferMemory, 0);
  EXPECT_EQ(backend.OpenCount(), 0u);
  const std::uint32_t phase = dialog.Osc.PhaseAccumulator;

  clock.Advance(WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  EXPECT_EQ(backend.Asked.size(), 2u) << "the start, and one try while the server is away";
  EXPECT_EQ(dialog.Streamer.WaveOut, 0);
  dialog.Frequency = "500";
  dialog.Streamer.Refresh();  // waits with the rest
  EXPECT_EQ(dialog.Osc.PhaseAccumulator, phase);
  backend.Answering = true;
  clock.Advance(WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  ASSERT_NE(dialog.Streamer.WaveOut, 0);
  EXPECT_EQ(backend.Queued(), static_cast<std::size_t>(WaveStreamer::BufferCount));
  EXPECT_TRUE(dialog.Failures.empty());

  ReferenceTone reference(WaveformKind::Sine, "500");
  reference.Osc.PhaseAccumulator = phase;
  const auto expected = reference.Blocks(1);
  EXPECT_EQ(std::memcmp(dialog.Streamer.Headers[0].lpData, expected.data(), BlockBytes), 0)
      << "the tone does not go on from where it was";
  const std::size_t opens = backend.Asked.size();
  clock.Advance(10 * WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  EXPECT_EQ(backend.Asked.size(), opens) << "the timer is over once it plays";
}

// Whether the server stays away or comes back without the output, the
// tone stops at the end of the window and the host hears which.
TEST(WaveStreamerFailures, TheServerAwayForTheWholeWindowStopsPlaybackAndTheHostHearsWhy) {
  NullWaveBackend backend;
  backend.Outputs.push_back({"second", "Second"});
  platform::ManualTimerClock clock;
  ToneDialog outputGone(0);
  ToneDialog serverAway(1);
  ASSERT_EQ(outputGone.Streamer.CmStart(), 0u);
  ASSERT_EQ(serverAway.Streamer.CmStart(), 0u);
  backend.Kill(MMSYSERR_NODRIVER);
  platform::ProcessMessages();
  backend.Outputs[0].Present = false;
  backend.Outputs[1].OpenFailure = MMSYSERR_NODRIVER;
  clock.Advance(WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  EXPECT_TRUE(outputGone.Streamer.Playing);
  EXPECT_TRUE(serverAway.Streamer.Playing);
  std::this_thread::sleep_for(WaveStreamer::ResumeWindow);
  clock.Advance(WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  outputGone.ExpectStopped();
  serverAway.ExpectStopped();
  EXPECT_EQ(outputGone.Failures, (std::vector<Failure>{{0, MMSYSERR_BADDEVICEID}}));
  EXPECT_EQ(serverAway.Failures, (std::vector<Failure>{{1, MMSYSERR_NODRIVER}}));
  const std::size_t opens = backend.Asked.size();
  clock.Advance(10 * WaveStreamer::ResumeEveryMs);
  platform::ProcessMessages();
  EXPECT_EQ(backend.Asked.size(), opens) << "no more tries once stopped";
}

}  // namespace
