// The tone dialog with a real sound server: the device list, Start and
// Stop from every control, what is heard after Start, a step and typing,
// the device settings and "/start". Recordings come from the sink's monitor
// and are compared sample for sample with the oscillator's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/wave_out.h"
#include "res/resource_ids.h"
#include "synth/frequency.h"
#include "tests/support/sound_recorder.h"
#include "tests/support/tone_dialog_fixture.h"
#include "tests/support/reference_tone.h"

namespace {

// A server of our own when the test command has not started one.
class PrivateServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER")) return;
    server = std::make_unique<soundtest::SoundServer>(soundtest::TempDir());
    ASSERT_TRUE(server->Start());
    setenv("PULSE_SERVER", server->Address().c_str(), 1);
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  std::unique_ptr<soundtest::SoundServer> server;
};
const auto* const privateServer = ::testing::AddGlobalTestEnvironment(new PrivateServer);

using Samples = std::vector<std::int16_t>;

class MainWindowSoundTest : public ToneDialogTest {
 protected:
  // Plays from the Start button for `ms`, recording; then `whilePlaying`
  // and `afterMs` more; then stops.
  Samples Record(int ms, const std::function<void()>& whilePlaying = {}, int afterMs = 0) {
    soundtest::SoundRecorder recorder;
    EXPECT_TRUE(recorder.WaitReady());
    Click(IDC_START);
    EXPECT_TRUE(tone->Streamer.Playing);
    platform::ProcessMessages(ms);
    if (whilePlaying) {
      whilePlaying();
      platform::ProcessMessages(afterMs);
    }
    Click(IDC_STOP);
    platform::ProcessMessages(200);
    return recorder.Stop();
  }

  // Every sample after position `from` is silence.
  static bool SilentFrom(const Samples& recorded, std::size_t from) {
    for (std::size_t i = from; i < recorded.size(); ++i) {
      if (recorded[i] != 0) return false;
    }
    return true;
  }
};

TEST_F(MainWindowSoundTest, FirstRunListsTheDevicesAndSelectsTheFirst) {
  Open();
  const UINT devices = waveOutGetNumDevs();
  ASSERT_GE(devices, 1u);
  EXPECT_EQ(tone->DeviceList->GetCount(), static_cast<int>(devices));
  EXPECT_EQ(tone->DeviceList->GetSelIndex(), 0);
  WAVEOUTCAPS caps{};
  ASSERT_EQ(waveOutGetDevCaps(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(Text(IDC_DEVICE), caps.szPname);
}

TEST_F(MainWindowSoundTest, EnterStartsFromEveryControlAndEscStops) {
  Open();
  const int controls[] = {IDC_FREQUENCY, IDC_SEMITONE_UP, IDC_SEMITONE_DOWN, IDC_SINE, IDC_NOISE, IDC_START,
                          IDC_DEVICE,    IDC_STOP,        IDC_SAVE_AS,       IDC_HELP, IDC_EXIT};
  for (int id : controls) {
    QWidget* widget = Focus(id);
    ASSERT_NE(widget, nullptr);
    Press(widget, Qt::Key_Return);
    EXPECT_TRUE(tone->Streamer.Playing) << "Enter on control " << id;
    Press(widget, Qt::Key_Escape);
    EXPECT_FALSE(tone->Streamer.Playing) << "Esc on control " << id;
    Press(widget, Qt::Key_Escape);  // idle: nothing
    EXPECT_TRUE(IsWindow(frameHandle)) << "control " << id;
  }
  EXPECT_EQ(Text(IDC_FREQUENCY), "1000");
}

TEST_F(MainWindowSoundTest, StartPlaysWhatTheOscillatorRendersFromPhaseZero) {
  struct Case {
    const char* settings;
    WaveformKind kind;
    const char* frequency;
  } cases[] = {
      {"waveform=sine\nfrequency=1000\n", WaveformKind::Sine, "1000"},
      {"waveform=square\nfrequency=441.5\n", WaveformKind::Square, "441.5"},
      {"waveform=noise\nfrequency=3000\n", WaveformKind::Noise, "3000"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.settings);
    Open();
    const Samples recorded = Record(1000);
    ReferenceTone reference(c.kind, c.frequency);
    Samples expected;
    reference.Generate(expected, 40);
    const std::size_t at = soundtest::FindSamples(recorded, expected);
    ASSERT_NE(at, soundtest::NotFound) << c.settings;
    const std::size_t run = soundtest::MatchingRun(recorded, at, expected);
    EXPECT_GT(run, 30000u) << c.settings;  // about a second, no gap, no inserted sample
    EXPECT_TRUE(SilentFrom(recorded, at + run)) << c.settings << "after " << run;
    Close();
  }
}

TEST_F(MainWindowSoundTest, ASemitoneStepWhilePlayingIsHeardInTheNextBlock) {
  Open();
  std::uint32_t phaseBefore = 0;
  const Samples recorded = Record(400, [&] {
    phaseBefore = tone->Osc.PhaseAccumulator;
    Press(Focus(IDC_FREQUENCY), Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_EQ(Text(IDC_FREQUENCY), "1059.463");
  }, 400);

  ReferenceTone before(WaveformKind::Sine, "1000");
  const int blocks = before.BlocksUntil(phaseBefore);
  ASSERT_GE(blocks, 7);
  Samples old;
  ReferenceTone(WaveformKind::Sine, "1000").Generate(old, blocks);
  ReferenceTone after(WaveformKind::Sine, "1059.463");
  after.oscillator.PhaseAccumulator = phaseBefore;  // the phase runs on; only the queued audio is dropped
  Samples stepped;
  after.Generate(stepped, 40);

  const std::size_t start = soundtest::FindSamples(recorded, old);
  ASSERT_NE(start, soundtest::NotFound);
  const std::size_t heardOld = soundtest::MatchingRun(recorded, start, old);
  EXPECT_LT(heardOld, old.size() - BlockSamples) << "the queued blocks were not discarded";
  const std::size_t next = soundtest::FindSamples(recorded, stepped, start + heardOld);
  ASSERT_NE(next, soundtest::NotFound);
  EXPECT_LT(next - (start + heardOld), 4410u) << "more than 0.1 s before the new tone";
  EXPECT_TRUE(std::all_of(recorded.begin() + start + heardOld, recorded.begin() + next,
                          [](std::int16_t s) { return s == 0; }));
  EXPECT_GT(soundtest::MatchingRun(recorded, next, stepped), 13000u);
}

TEST_F(MainWindowSoundTest, TypingRetunesOnlyAsTheQueuedBuffersAreRefilled) {
  Open();
  std::uint32_t phaseBefore = 0;
  const Samples recorded = Record(400, [&] {
    phaseBefore = tone->Osc.PhaseAccumulator;
    tone->FrequencyEdit->SetText("1500");  // what every keystroke does: EN_CHANGE
  }, 1500);

  ReferenceTone reference(WaveformKind::Sine, "1000");
  const int blocks = reference.BlocksUntil(phaseBefore);
  ASSERT_GE(blocks, 7);
  Samples expected;
  ReferenceTone first(WaveformKind::Sine, "1000");
  first.Generate(expected, blocks);
  UpdateIncrement(first.oscillator, "1500");
  first.Generate(expected, 40);

  const std::size_t start = soundtest::FindSamples(recorded, expected);
  ASSERT_NE(start, soundtest::NotFound);
  const std::size_t run = soundtest::MatchingRun(recorded, start, expected);
  EXPECT_GT(run, static_cast<std::size_t>(blocks + 3) * BlockSamples) << "heard " << run << " of the expected";
  EXPECT_TRUE(SilentFrom(recorded, start + run));
}

TEST_F(MainWindowSoundTest, DeviceSettingSelectsItsRowOrNone) {
  const int second = soundtest::LoadModule(
      {"module-null-sink", "sink_name=second_sink", "sink_properties=device.description=Second-Sink"});
  ASSERT_GE(second, 0);
  platform::ProcessMessages(500);  // the device list follows the server
  const int devices = static_cast<int>(waveOutGetNumDevs());
  ASSERT_GE(devices, 2);
  struct Case {
    std::string value;
    int row;
  } cases[] = {{"-1", -1}, {"1", 1}, {"1abc", 1}, {"abc", 0}, {"", 0}, {std::to_string(devices), -1},
               {"65536", 0}, {"65535", -1}};
  for (const Case& c : cases) {
    WriteSettings("device=" + c.value + "\n");
    Open();
    EXPECT_EQ(tone->DeviceList->GetSelIndex(), c.row) << "device=" << c.value;
    Click(IDC_START);
    EXPECT_EQ(tone->Streamer.Playing, c.row >= 0) << "device=" << c.value;
    Close();
    const std::string written = Settings();
    EXPECT_NE(written.find("device=" + std::to_string(c.row) + "\n"), std::string::npos) << written;
  }
  soundtest::UnloadModule(second);
}

TEST_F(MainWindowSoundTest, StartSwitchPlaysAtSetUpOnlyWithADevice) {
  StartSwitch = true;
  Open();
  EXPECT_TRUE(tone->Streamer.Playing);
  Close();
  WriteSettings("device=-1\n");
  Open();
  EXPECT_FALSE(tone->Streamer.Playing);
}

}  // namespace
