// The tone dialog with a real sound server: the device list, Start and
// Stop from every control, what is heard after Start, a step and typing,
// the device settings and "/start". Recordings come from the sink's monitor
// and are compared sample for sample with the oscillator's own output.
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/wave_out.h"
#include "res/resource_ids.h"
#include "synth/frequency.h"
#include "synth/waveform.h"
#include "tests/support/faded_end.h"
#include "tests/support/sound_recorder.h"
#include "tests/support/tone_dialog_fixture.h"
#include "tests/support/reference_tone.h"

namespace {

// A server of our own when the test command has not started one.
class PrivateServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER")) return;
    Server = std::make_unique<soundtest::SoundServer>(soundtest::TempDir());
    ASSERT_TRUE(Server->Start());
    setenv("PULSE_SERVER", Server->Address().c_str(), 1);
  }
  void TearDown() override {
    if (Server) Server->Stop();
  }
  std::unique_ptr<soundtest::SoundServer> Server;
};
const auto* const PrivateServerEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateServer);

using Samples = std::vector<std::int16_t>;

class MainWindowSoundTest : public ToneDialogTest {
 protected:
  // Plays from the Start button for `ms`, recording; then `whilePlaying`
  // and `afterMs` more; then stops.
  Samples Record(int ms, const std::function<void()>& whilePlaying = {}, int afterMs = 0) {
    soundtest::SoundRecorder recorder;
    EXPECT_TRUE(recorder.WaitReady());
    Click(IDC_START);
    EXPECT_TRUE(Tone->Streamer.Playing);
    platform::ProcessMessages(ms);
    if (whilePlaying) {
      whilePlaying();
      platform::ProcessMessages(afterMs);
    }
    Click(IDC_STOP);
    platform::ProcessMessages(300);  // the fade plays out after the call
    return recorder.Stop();
  }

  // Plays from the Start button for `ms` and checks that the sink (of the
  // server `serverEnv`) played the dialog's tone from phase 0 bit for bit.
  void ExpectStartPlaysTheTone(const std::string& sink = "test_sink", const std::string& serverEnv = "",
                               int ms = 800) {
    soundtest::SoundRecorder recorder(sink + ".monitor", serverEnv);
    ASSERT_TRUE(recorder.WaitReady());
    Click(IDC_START);
    EXPECT_TRUE(Tone->Streamer.Playing);
    platform::ProcessMessages(ms);
    Click(IDC_STOP);
    platform::ProcessMessages(300);
    const Samples recorded = recorder.Stop();
    Samples expected;
    ReferenceTone(Tone->Osc.Kind, FrequencyText()).Generate(expected, 40);
    const std::size_t at = soundtest::FindSamples(recorded, expected);
    ASSERT_NE(at, soundtest::NotFound) << "the tone is not on " << sink;
    const std::size_t run = soundtest::MatchingRun(recorded, at, expected);
    EXPECT_GT(run, static_cast<std::size_t>(ms - 200) * 44) << "a gap or a wrong sample after " << run;
    EXPECT_TRUE(soundtest::FadesToSilence(recorded, at + run, recorded.size(), expected, run));
  }

  std::string FrequencyText() const { return Tone->FrequencyText(); }

  std::string RowText(int row) const {
    auto* combo = qobject_cast<QComboBox*>(platform::WidgetOf(Control(IDC_DEVICE)));
    return combo ? combo->itemText(row).toStdString() : "";
  }

  bool AnyBufferQueued() const {
    for (const WAVEHDR& h : Tone->Streamer.Headers) {
      // The device thread sets the flags; read them as the streamer does.
      if (std::atomic_ref<DWORD>(const_cast<DWORD&>(h.dwFlags)).load() & WHDR_INQUEUE) return true;
    }
    return false;
  }

};

TEST_F(MainWindowSoundTest, FirstRunListsTheDevicesAndSelectsTheFirst) {
  Open();
  const UINT devices = waveOutGetNumDevs();
  ASSERT_GE(devices, 1u);
  EXPECT_EQ(Tone->DeviceList->GetCount(), static_cast<int>(devices));
  EXPECT_EQ(Tone->DeviceList->GetSelIndex(), 0);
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
    EXPECT_TRUE(Tone->Streamer.Playing) << "Enter on control " << id;
    Press(widget, Qt::Key_Escape);
    EXPECT_FALSE(Tone->Streamer.Playing) << "Esc on control " << id;
    Press(widget, Qt::Key_Escape);  // idle: nothing
    EXPECT_TRUE(IsWindow(FrameHandle)) << "control " << id;
  }
  EXPECT_EQ(Text(IDC_FREQUENCY), "1000");
  platform::ProcessMessages(600);  // the quick stops' fades play out before the next test records
}

TEST_F(MainWindowSoundTest, StartPlaysWhatTheOscillatorRendersFromPhaseZero) {
  struct Case {
    const char* Settings;
    WaveformKind Kind;
    const char* Frequency;
  } cases[] = {
      {"waveform=sine\nfrequency=1000\n", WaveformKind::Sine, "1000"},
      {"waveform=square\nfrequency=441.5\n", WaveformKind::Square, "441.5"},
      {"waveform=noise\nfrequency=3000\n", WaveformKind::Noise, "3000"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.Settings);
    Open();
    const Samples recorded = Record(1000);
    ReferenceTone reference(c.Kind, c.Frequency);
    Samples expected;
    reference.Generate(expected, 40);
    const std::size_t at = soundtest::FindSamples(recorded, expected);
    ASSERT_NE(at, soundtest::NotFound) << c.Settings;
    const std::size_t run = soundtest::MatchingRun(recorded, at, expected);
    EXPECT_GT(run, 30000u) << c.Settings;  // about a second, no gap, no inserted sample
    EXPECT_TRUE(soundtest::FadesToSilence(recorded, at + run, recorded.size(), expected, run))
        << c.Settings << "after " << run;
    Close();
  }
}

// Every way the tone stops while it plays ends it with a fade: the tone
// bit for bit from phase 0, then within a few milliseconds to silence.
TEST_F(MainWindowSoundTest, StopEscSaveAsAndAMoveToAnotherOutputFadeTheToneOutWithoutAClick) {
  const int module = soundtest::LoadModule({"module-null-sink", "sink_name=second_sink", "format=s16le", "rate=44100",
                                            "channels=1", "channel_map=mono", "norewinds=1",
                                            "sink_properties=device.description=Second-Sink"});
  ASSERT_GE(module, 0);
  for (int i = 0; i < 100 && waveOutGetNumDevs() < 2; ++i) platform::ProcessMessages(20);
  ASSERT_GE(waveOutGetNumDevs(), 2u);
  struct Way {
    const char* Name;
    std::function<void(MainWindowSoundTest&)> Stop;
  };
  const Way ways[] = {
      {"Stop", [](MainWindowSoundTest& t) { t.Click(IDC_STOP); }},
      {"Esc", [](MainWindowSoundTest& t) { Press(t.Focus(IDC_FREQUENCY), Qt::Key_Escape); }},
      {"Save As", [](MainWindowSoundTest& t) {
         QTimer cancel;  // the dialog is modal: cancelled once it is up
         QObject::connect(&cancel, &QTimer::timeout, [] {
           if (QWidget* dialog = QApplication::activeModalWidget())
             SendMessage(platform::HandleOf(dialog), WM_COMMAND, IDCANCEL, 0);
         });
         cancel.start(50);
         t.Click(IDC_SAVE_AS);
       }},
      {"a move to another output", [](MainWindowSoundTest& t) {
         QTest::keyClick(platform::WidgetOf(t.Control(IDC_DEVICE)), Qt::Key_Down);  // the user's choice
         EXPECT_EQ(t.Tone->DeviceList->GetSelIndex(), 1);
       }},
  };
  for (const WaveformKind kind : {WaveformKind::Sine, WaveformKind::Square, WaveformKind::Noise}) {
    for (const Way& way : ways) {
      const std::string label = std::string(SettingsName(kind)) + " 1000 Hz, " + way.Name;
      WriteSettings("waveform=" + std::string(SettingsName(kind)) + "\nfrequency=1000\ndevice=0\n");
      Open();
      soundtest::SoundRecorder recorder;
      ASSERT_TRUE(recorder.WaitReady());
      Click(IDC_START);
      ASSERT_TRUE(Tone->Streamer.Playing) << label;
      platform::ProcessMessages(500);
      way.Stop(*this);
      platform::ProcessMessages(300);
      const Samples recorded = recorder.Stop();
      Close();
      const Samples expected = ReferenceTone(kind, "1000").Blocks(40);
      const std::size_t at = soundtest::FindSamples(recorded, expected);
      ASSERT_NE(at, soundtest::NotFound) << label;
      const std::size_t run = soundtest::MatchingRun(recorded, at, expected);
      EXPECT_GT(run, 300u * 44) << label;
      soundtest::ExpectFadedEnd(recorded, at, run, expected, 0, label);
    }
  }
  soundtest::UnloadModule(module);
}

TEST_F(MainWindowSoundTest, ASemitoneStepWhilePlayingIsHeardInTheNextBlock) {
  Open();
  std::uint32_t phaseBefore = 0;
  const Samples recorded = Record(400, [&] {
    phaseBefore = Tone->Osc.PhaseAccumulator;
    Press(Focus(IDC_FREQUENCY), Qt::Key_Plus, Qt::KeypadModifier, "+");
    EXPECT_EQ(Text(IDC_FREQUENCY), "1059.463");
  }, 400);

  ReferenceTone before(WaveformKind::Sine, "1000");
  const int blocks = before.BlocksUntil(phaseBefore);
  ASSERT_GE(blocks, 7);
  Samples old;
  ReferenceTone(WaveformKind::Sine, "1000").Generate(old, blocks);
  ReferenceTone after(WaveformKind::Sine, "1059.463");
  after.Osc.PhaseAccumulator = phaseBefore;  // the phase runs on; only the queued audio is dropped
  Samples stepped;
  after.Generate(stepped, 40);

  const std::size_t start = soundtest::FindSamples(recorded, old);
  ASSERT_NE(start, soundtest::NotFound);
  const std::size_t heardOld = soundtest::MatchingRun(recorded, start, old);
  EXPECT_LT(heardOld, old.size() - BlockSamples) << "the queued blocks were not discarded";
  const std::size_t next = soundtest::FindSamples(recorded, stepped, start + heardOld);
  ASSERT_NE(next, soundtest::NotFound);
  EXPECT_LT(next - (start + heardOld), 4410u) << "more than 0.1 s before the new tone";
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, start + heardOld, next, old, heardOld));
  EXPECT_GT(soundtest::MatchingRun(recorded, next, stepped), 13000u);
}

TEST_F(MainWindowSoundTest, TypingRetunesOnlyAsTheQueuedBuffersAreRefilled) {
  Open();
  std::uint32_t phaseBefore = 0;
  const Samples recorded = Record(400, [&] {
    phaseBefore = Tone->Osc.PhaseAccumulator;
    Tone->FrequencyEdit->SetText("1500");  // what every keystroke does: EN_CHANGE
  }, 1500);

  ReferenceTone reference(WaveformKind::Sine, "1000");
  const int blocks = reference.BlocksUntil(phaseBefore);
  ASSERT_GE(blocks, 7);
  Samples expected;
  ReferenceTone first(WaveformKind::Sine, "1000");
  first.Generate(expected, blocks);
  UpdateIncrement(first.Osc, "1500");
  first.Generate(expected, 40);

  const std::size_t start = soundtest::FindSamples(recorded, expected);
  ASSERT_NE(start, soundtest::NotFound);
  const std::size_t run = soundtest::MatchingRun(recorded, start, expected);
  EXPECT_GT(run, static_cast<std::size_t>(blocks + 3) * BlockSamples) << "heard " << run << " of the expected";
  EXPECT_TRUE(soundtest::FadesToSilence(recorded, start + run, recorded.size(), expected, run));
}

TEST_F(MainWindowSoundTest, DeviceSettingSelectsItsRowOrNone) {
  const int second = soundtest::LoadModule(
      {"module-null-sink", "sink_name=second_sink", "sink_properties=device.description=Second-Sink"});
  ASSERT_GE(second, 0);
  platform::ProcessMessages(500);  // the device list follows the server
  const int devices = static_cast<int>(waveOutGetNumDevs());
  ASSERT_GE(devices, 2);
  struct Case {
    std::string Value;
    int Row;
  } cases[] = {{"-1", -1}, {"1", 1}, {"1abc", 1}, {"abc", 0}, {"", 0}, {std::to_string(devices), -1},
               {"65536", 0}, {"65535", -1}};
  for (const Case& c : cases) {
    WriteSettings("device=" + c.Value + "\n");
    Open();
    EXPECT_EQ(Tone->DeviceList->GetSelIndex(), c.Row) << "device=" << c.Value;
    Click(IDC_START);
    EXPECT_EQ(Tone->Streamer.Playing, c.Row >= 0) << "device=" << c.Value;
    Close();
    const std::string written = Settings();
    EXPECT_NE(written.find("device=" + std::to_string(c.Row) + "\n"), std::string::npos) << written;
  }
  soundtest::UnloadModule(second);
}

TEST_F(MainWindowSoundTest, StartSwitchPlaysAtSetUpOnlyWithADevice) {
  StartSwitch = true;
  Open();
  EXPECT_TRUE(Tone->Streamer.Playing);
  Close();
  WriteSettings("device=-1\n");
  Open();
  EXPECT_FALSE(Tone->Streamer.Playing);
}

TEST_F(MainWindowSoundTest, TheStreamTellsTheMixerWhoPlaysAndWhat) {
  Open();
  Click(IDC_START);
  ASSERT_TRUE(Tone->Streamer.Playing);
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
  // It names the frequency that plays: the number the text reads as.
  const struct {
    const char* Text;
    const char* Named;
  } texts[] = {{"abc", "Square wave, 0 Hz"}, {"1e3", "Square wave, 1000 Hz"}, {" 440.50x", "Square wave, 440.5 Hz"}};
  for (const auto& t : texts) {
    Tone->FrequencyEdit->SetText(t.Text);
    const std::string wanted = std::string("media.name = \"") + t.Named + "\"";
    for (int i = 0; i < 50 && renamed.find(wanted) == std::string::npos; ++i) {
      platform::ProcessMessages(20);
      renamed = soundtest::PactlOutput({"list", "sink-inputs"});
    }
    EXPECT_NE(renamed.find(wanted), std::string::npos) << t.Text << " in\n" << renamed;
  }
  Click(IDC_STOP);
}

// An output plugged in while the dialog is open gets the next row and
// plays; unplugged while playing, its stream ends, every buffer comes back
// and its row stays, so that row i is still device i.
TEST_F(MainWindowSoundTest, AnOutputThatAppearsGetsANewRowAndOneThatGoesKeepsIt) {
  Open();
  const int rows = Tone->DeviceList->GetCount();
  ASSERT_GE(rows, 1);
  const std::string firstRow = RowText(0);
  const int module = soundtest::LoadModule({"module-null-sink", "sink_name=later_sink", "format=s16le", "rate=44100",
                                            "channels=1", "channel_map=mono", "norewinds=1",
                                            "sink_properties=device.description=Later-Sink"});
  ASSERT_GE(module, 0);
  for (int i = 0; i < 250 && Tone->DeviceList->GetCount() == rows; ++i) platform::ProcessMessages(20);
  ASSERT_EQ(Tone->DeviceList->GetCount(), rows + 1);
  EXPECT_EQ(RowText(rows), "Later-Sink");
  EXPECT_EQ(RowText(0), firstRow);

  Tone->DeviceList->SetSelIndex(rows);
  ExpectStartPlaysTheTone("later_sink");

  Click(IDC_START);
  ASSERT_TRUE(Tone->Streamer.Playing);
  platform::ProcessMessages(300);
  const std::size_t shown = Messages.size();
  const auto unloaded = std::chrono::steady_clock::now();
  soundtest::UnloadModule(module);
  for (int i = 0; i < 250 && Messages.size() == shown; ++i) platform::ProcessMessages(20);
  const double saidMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - unloaded).count();
  std::printf("the output's loss was told %.0f ms after its unload\n", saidMs);
  ASSERT_EQ(Messages.size(), shown + 1) << "the tone stopped without a word";
  EXPECT_LT(saidMs, 2000);
  EXPECT_NE(Messages.back().find("\"Later-Sink\" is no longer there"), std::string::npos) << Messages.back();
  EXPECT_FALSE(Tone->Streamer.Playing) << "stopped as Stop does";
  EXPECT_FALSE(AnyBufferQueued()) << "the device kept buffers of a stream that ended";
  for (int i = 0; i < 100 && RowText(rows) != "Later-Sink (gone)"; ++i) platform::ProcessMessages(20);
  EXPECT_EQ(Tone->DeviceList->GetCount(), rows + 1);
  EXPECT_EQ(RowText(rows), "Later-Sink (gone)");
  EXPECT_EQ(Tone->DeviceList->GetSelIndex(), rows) << "the choice stays";
  Click(IDC_START);  // the output is gone: nothing opens, and Start says so
  EXPECT_FALSE(Tone->Streamer.Playing);
  ASSERT_EQ(Messages.size(), shown + 2);
  EXPECT_NE(Messages.back().find("\"Later-Sink\" could not be opened"), std::string::npos) << Messages.back();
  Tone->DeviceList->SetSelIndex(0);
  ExpectStartPlaysTheTone();
}

// The tests of a suite named ...Child run only in a child process that
// another test starts (RunTestInChild); ctest does not list them.
using MainWindowSoundChild = MainWindowSoundTest;
// A server of its own, killed while the dialog plays, and started again
// after 2 s (PipeWire adds its outputs a little after it answers) or never.
// Back: the tone plays again by itself within 5 s, on the same output, and
// continues the oscillator's blocks bit for bit; nothing is said. Never:
// a message within 10 s, and playback stopped.
TEST_F(MainWindowSoundChild, ServerGoneWhilePlaying) {
  if (!soundtest::InChild("MainWindowSoundChild.ServerGoneWhilePlaying")) GTEST_SKIP() << "runs in a child";
  using Clock = std::chrono::steady_clock;
  auto secondsSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  const bool back = std::string(std::getenv("QELTONE_SERVER_BACK")) == "yes";
  soundtest::SoundServer server(soundtest::TempDir() + "/server");
  ASSERT_TRUE(server.Start());
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  Open();
  Click(IDC_START);
  ASSERT_TRUE(Tone->Streamer.Playing);
  platform::ProcessMessages(400);
  server.Kill();
  const auto killed = Clock::now();
  if (!back) {
    while (Messages.empty() && secondsSince(killed) < 12) platform::ProcessMessages(50);
    std::printf("playback stopped %.2f s after the server went\n", secondsSince(killed));
    ASSERT_EQ(Messages.size(), 1u) << "the tone stopped without a word";
    EXPECT_LT(secondsSince(killed), 10.5);
    EXPECT_NE(Messages[0].find("\"Test-Sink\" has stopped: the sound server stopped answering"), std::string::npos)
        << Messages[0];
    EXPECT_FALSE(Tone->Streamer.Playing);
    Close();
    return;
  }
  platform::ProcessMessages(2000);
  EXPECT_TRUE(Tone->Streamer.Playing) << "a tone waits for its server";
  ASSERT_TRUE(server.Start());
  const auto started = Clock::now();
  soundtest::SoundRecorder recorder("test_sink.monitor", server.Env());
  ASSERT_TRUE(recorder.WaitReady());
  while (Tone->Streamer.WaveOut == 0 && secondsSince(started) < 5) platform::ProcessMessages(20);
  std::printf("the tone plays again %.2f s after the server is back\n", secondsSince(started));
  ASSERT_NE(Tone->Streamer.WaveOut, 0) << "no sound within 5 s of the server's return";
  platform::ProcessMessages(1000);
  const std::uint32_t phase = Tone->Osc.PhaseAccumulator;
  Click(IDC_STOP);
  platform::ProcessMessages(300);
  const Samples recorded = recorder.Stop();
  EXPECT_TRUE(Messages.empty()) << Messages.front();
  // The resumed sound is a run of the blocks the oscillator made since the
  // Start, which never went back to phase 0.
  const int blocks = ReferenceTone(WaveformKind::Sine, "1000").BlocksUntil(phase);
  ASSERT_GT(blocks, 0);
  const Samples made = ReferenceTone(WaveformKind::Sine, "1000").Blocks(blocks);
  const auto first = std::find_if(recorded.begin(), recorded.end(), [](std::int16_t x) { return x != 0; });
  ASSERT_LT(std::distance(first, recorded.end()), static_cast<long>(recorded.size())) << "nothing was heard";
  ASSERT_GT(std::distance(first, recorded.end()), static_cast<long>(BlockSamples));
  const Samples opening(first, first + BlockSamples);
  const std::size_t in = soundtest::FindSamples(made, opening, 0, BlockSamples);
  ASSERT_NE(in, soundtest::NotFound) << "what plays again is not the oscillator's sound";
  const auto at = static_cast<std::size_t>(first - recorded.begin());
  EXPECT_GT(soundtest::MatchingRun(recorded, at, made, in), 700u * 44) << "a gap or a wrong sample";
  Close();
}

TEST(MainWindowServerLoss, TheServerGoneWhilePlayingAndBackAfterTwoSecondsOrNever) {
  for (const char* back : {"yes", "no"}) {
    EXPECT_EQ(soundtest::RunTestInChild("MainWindowSoundChild.ServerGoneWhilePlaying",
                                        {std::string("QELTONE_SERVER_BACK=") + back}),
              0)
        << "back: " << back;
  }
}

// A server of its own, killed while the dialog plays and started again
// after `QELTONE_RESTART_MS`: Stop works meanwhile, nothing crashes, and
// the next Start plays the tone bit for bit.
TEST_F(MainWindowSoundChild, ServerKilledWhilePlaying) {
  if (!soundtest::InChild("MainWindowSoundChild.ServerKilledWhilePlaying")) GTEST_SKIP() << "runs in a child";
  soundtest::SoundServer server(soundtest::TempDir() + "/server");
  ASSERT_TRUE(server.Start());
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  Open();
  const int rows = Tone->DeviceList->GetCount();
  ASSERT_GE(rows, 1);
  Click(IDC_START);
  ASSERT_TRUE(Tone->Streamer.Playing);
  platform::ProcessMessages(400);
  server.Kill();
  const int restartMs = std::atoi(std::getenv("QELTONE_RESTART_MS"));
  platform::ProcessMessages(std::min(restartMs, 400));
  EXPECT_FALSE(AnyBufferQueued()) << "the buffers of the dead stream were not handed back";
  Click(IDC_STOP);
  EXPECT_FALSE(Tone->Streamer.Playing);
  Click(IDC_START);  // no server: fails, or plays into nothing; either way Stop works
  Click(IDC_STOP);
  platform::ProcessMessages(std::max(restartMs - 400, 0));
  ASSERT_TRUE(server.Start());
  ExpectStartPlaysTheTone("test_sink", server.Env());
  EXPECT_EQ(Tone->DeviceList->GetCount(), rows);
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
  ASSERT_TRUE(Tone->Streamer.Playing);
  platform::ProcessMessages(300);

  soundtest::FreezeServer(dir, true);  // while playing
  EXPECT_LT(msFor([&] { Click(IDC_SEMITONE_UP); }), Bound);
  frozenFor3s();
  Click(IDC_START);
  platform::ProcessMessages(300);
  soundtest::FreezeServer(dir, true);  // during Stop
  EXPECT_LT(msFor([&] { Click(IDC_STOP); }), Bound);
  EXPECT_FALSE(Tone->Streamer.Playing);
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
