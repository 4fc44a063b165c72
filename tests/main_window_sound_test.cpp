// The tone dialog with a real sound server: the device list, Start and
// Stop from every control, what is heard after Start, a step and typing,
// the device settings and "/start". Recordings come from the sink's monitor
// and are compared sample for sample with the oscillator's own output.
#include <QComboBox>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

  // Plays from the Start button for `ms` and checks that the sink (of the
  // server `serverEnv`) played the dialog's tone from phase 0 bit for bit.
  void ExpectStartPlaysTheTone(const std::string& sink = "test_sink", const std::string& serverEnv = "",
                               int ms = 800) {
    soundtest::SoundRecorder recorder(sink + ".monitor", serverEnv);
    ASSERT_TRUE(recorder.WaitReady());
    Click(IDC_START);
    EXPECT_TRUE(tone->Streamer.Playing);
    platform::ProcessMessages(ms);
    Click(IDC_STOP);
    platform::ProcessMessages(200);
    const Samples recorded = recorder.Stop();
    Samples expected;
    ReferenceTone(tone->Osc.Kind, FrequencyText()).Generate(expected, 40);
    const std::size_t at = soundtest::FindSamples(recorded, expected);
    ASSERT_NE(at, soundtest::NotFound) << "the tone is not on " << sink;
    const std::size_t run = soundtest::MatchingRun(recorded, at, expected);
    EXPECT_GT(run, static_cast<std::size_t>(ms - 200) * 44) << "a gap or a wrong sample after " << run;
    EXPECT_TRUE(SilentFrom(recorded, at + run));
  }

  std::string FrequencyText() const { return tone->FrequencyText(); }

  std::string RowText(int row) const {
    auto* combo = qobject_cast<QComboBox*>(platform::WidgetOf(Control(IDC_DEVICE)));
    return combo ? combo->itemText(row).toStdString() : "";
  }

  bool AnyBufferQueued() const {
    for (const WAVEHDR& h : tone->Streamer.Headers) {
      // The device thread sets the flags; read them as the streamer does.
      if (std::atomic_ref<DWORD>(const_cast<DWORD&>(h.dwFlags)).load() & WHDR_INQUEUE) return true;
    }
    return false;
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

TEST_F(MainWindowSoundTest, TheStreamTellsTheMixerWhoPlaysAndWhat) {
  Open();
  Click(IDC_START);
  ASSERT_TRUE(tone->Streamer.Playing);
  platform::ProcessMessages(300);
  const std::string listed = soundtest::PactlOutput({"list", "sink-inputs"});
  for (const char* property :
       {"application.name = \"Qel Tone Generator\"", "application.id = \"org.qelsonic.ToneGenerator\"",
        "application.icon_name = \"org.qelsonic.ToneGenerator\"", "media.role = \"test\"",
        "media.name = \"Sine wave, 1000 Hz\""}) {
    EXPECT_NE(listed.find(property), std::string::npos) << property << " in\n" << listed;
  }
  // What plays changes with a step and with the waveform.
  Click(IDC_SEMITONE_UP);
  Click(IDC_SQUARE);
  std::string renamed;
  for (int i = 0; i < 50 && renamed.find("Square wave, 1059.463 Hz") == std::string::npos; ++i) {
    platform::ProcessMessages(20);
    renamed = soundtest::PactlOutput({"list", "sink-inputs"});
  }
  EXPECT_NE(renamed.find("media.name = \"Square wave, 1059.463 Hz\""), std::string::npos) << renamed;
  Click(IDC_STOP);
}

// An output plugged in while the dialog is open gets the next row and
// plays; unplugged while playing, its stream ends, every buffer comes back
// and its row stays, so that row i is still device i.
TEST_F(MainWindowSoundTest, AnOutputThatAppearsGetsANewRowAndOneThatGoesKeepsIt) {
  Open();
  const int rows = tone->DeviceList->GetCount();
  ASSERT_GE(rows, 1);
  const std::string firstRow = RowText(0);
  const int module = soundtest::LoadModule({"module-null-sink", "sink_name=later_sink", "format=s16le", "rate=44100",
                                            "channels=1", "channel_map=mono", "norewinds=1",
                                            "sink_properties=device.description=Later-Sink"});
  ASSERT_GE(module, 0);
  for (int i = 0; i < 250 && tone->DeviceList->GetCount() == rows; ++i) platform::ProcessMessages(20);
  ASSERT_EQ(tone->DeviceList->GetCount(), rows + 1);
  EXPECT_EQ(RowText(rows), "Later-Sink");
  EXPECT_EQ(RowText(0), firstRow);

  tone->DeviceList->SetSelIndex(rows);
  ExpectStartPlaysTheTone("later_sink");

  Click(IDC_START);
  ASSERT_TRUE(tone->Streamer.Playing);
  platform::ProcessMessages(300);
  soundtest::UnloadModule(module);
  for (int i = 0; i < 250 && AnyBufferQueued(); ++i) platform::ProcessMessages(20);
  EXPECT_FALSE(AnyBufferQueued()) << "the device kept buffers of a stream that ended";
  platform::ProcessMessages(300);
  EXPECT_EQ(tone->DeviceList->GetCount(), rows + 1);
  EXPECT_EQ(RowText(rows), "Later-Sink");
  Click(IDC_STOP);
  EXPECT_FALSE(tone->Streamer.Playing);
  Click(IDC_START);  // the output is gone: nothing opens
  EXPECT_FALSE(tone->Streamer.Playing);
  tone->DeviceList->SetSelIndex(0);
  ExpectStartPlaysTheTone();
}

// The tests of a suite named ...Child run only in a child process that
// another test starts (RunTestInChild); ctest does not list them.
using MainWindowSoundChild = MainWindowSoundTest;

// A server of its own, killed while the dialog plays and started again
// after `QELTONE_RESTART_MS`: Stop works meanwhile, nothing crashes, and
// the next Start plays the tone bit for bit.
TEST_F(MainWindowSoundChild, ServerKilledWhilePlaying) {
  if (!soundtest::InChild("MainWindowSoundChild.ServerKilledWhilePlaying")) GTEST_SKIP() << "runs in a child";
  soundtest::SoundServer server(soundtest::TempDir() + "/server");
  ASSERT_TRUE(server.Start());
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  Open();
  const int rows = tone->DeviceList->GetCount();
  ASSERT_GE(rows, 1);
  Click(IDC_START);
  ASSERT_TRUE(tone->Streamer.Playing);
  platform::ProcessMessages(400);
  server.Kill();
  const int restartMs = std::atoi(std::getenv("QELTONE_RESTART_MS"));
  platform::ProcessMessages(std::min(restartMs, 400));
  EXPECT_FALSE(AnyBufferQueued()) << "the buffers of the dead stream were not handed back";
  Click(IDC_STOP);
  EXPECT_FALSE(tone->Streamer.Playing);
  Click(IDC_START);  // no server: fails, or plays into nothing; either way Stop works
  Click(IDC_STOP);
  platform::ProcessMessages(std::max(restartMs - 400, 0));
  ASSERT_TRUE(server.Start());
  ExpectStartPlaysTheTone("test_sink", server.Env());
  EXPECT_EQ(tone->DeviceList->GetCount(), rows);
  Close();
}

TEST(MainWindowServerLoss, TheServerKilledAndBackAfterHalfASecondOrFiveSeconds) {
  for (const char* ms : {"500", "5000"}) {
    EXPECT_EQ(soundtest::RunTestInChild("MainWindowSoundChild.ServerKilledWhilePlaying",
                                        {std::string("QELTONE_RESTART_MS=") + ms}),
              0)
        << "back after " << ms << " ms";
  }
}

// The server frozen (SIGSTOP) for 3 s while playing, during Stop and during
// Start: every click returns within its bound, the window goes on
// answering, the tone plays again once the server is back, and the
// program ends normally while the server is frozen. The parent owns the
// server, so the child exits with it still frozen.
TEST_F(MainWindowSoundChild, ServerFrozen) {
  if (!soundtest::InChild("MainWindowSoundChild.ServerFrozen")) GTEST_SKIP() << "runs in a child";
  const std::string dir = std::getenv("QELTONE_TEST_SERVER_DIR");
  using Clock = std::chrono::steady_clock;
  auto msFor = [](const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // Far above the layer's bound, far below the freeze: a call that waited
  // on the server would take the whole 3 s.
  constexpr double Bound = 1500;
  auto frozenFor3s = [&] {
    const double ms = msFor([] { platform::ProcessMessages(3000); });
    EXPECT_LT(ms, 3000 + Bound) << "the window stopped answering";
    soundtest::FreezeServer(dir, false);
    platform::ProcessMessages(300);
  };
  Open();
  Click(IDC_START);
  ASSERT_TRUE(tone->Streamer.Playing);
  platform::ProcessMessages(300);

  soundtest::FreezeServer(dir, true);  // while playing
  EXPECT_LT(msFor([&] { Click(IDC_SEMITONE_UP); }), Bound);
  frozenFor3s();
  Click(IDC_START);
  platform::ProcessMessages(300);
  soundtest::FreezeServer(dir, true);  // during Stop
  EXPECT_LT(msFor([&] { Click(IDC_STOP); }), Bound);
  EXPECT_FALSE(tone->Streamer.Playing);
  frozenFor3s();
  soundtest::FreezeServer(dir, true);  // during Start
  EXPECT_LT(msFor([&] { Click(IDC_START); }), Bound);
  EXPECT_LT(msFor([&] { Click(IDC_STOP); }), Bound);
  frozenFor3s();

  ExpectStartPlaysTheTone();

  Click(IDC_START);
  platform::ProcessMessages(300);
  soundtest::FreezeServer(dir, true);  // and the program ends
  EXPECT_LT(msFor([&] { Close(); }), Bound);
}

TEST(MainWindowServerLoss, TheServerFrozenForThreeSecondsAtStartStopAndWhilePlaying) {
  soundtest::SoundServer server(soundtest::TempDir() + "/server");
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(soundtest::RunTestInChild("MainWindowSoundChild.ServerFrozen",
                                      {server.Env(), "QELTONE_TEST_SERVER_DIR=" + server.Dir()}),
            0);
  server.Freeze(false);
}

}  // namespace
