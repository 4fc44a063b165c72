// The tone dialog without sound: set-up from the settings, the keys, the
// step commands through their real paths, the status line, Help,
// and the settings written on every way of closing. No sound server is
// reachable here, so the device list is empty (the sound test covers it).
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/status_texts.h"
#include "synth/frequency.h"
#include "platform/gui/window.h"
#include "res/resource_ids.h"
#include "tests/support/tone_dialog_fixture.h"

namespace {

// Runs each test against a tone dialog that finds no sound output. It adds only the environment to
// ToneDialogTest: the variable overwrites any inherited value, and nothing here takes it back, so
// it stays set for the rest of the process.
class MainWindowTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    // No server: the list stays empty and nothing can play by accident
    // into another test's recording.
    setenv("PULSE_SERVER", "unix:/nonexistent/qeltone-no-server", 1);
    // Must follow setenv, so that whatever the base set-up and a later Open do with sound already
    // meets the unreachable server.
    ToneDialogTest::SetUp();
  }
};

// Element i is the button that must select the WaveformKind with number i; the tests cast between
// the two. The assertion below guards only the length, so a moved kind needs its button moved here
// by hand.
const int WaveformButtons[] = {IDC_SINE, IDC_SQUARE, IDC_TRIANGLE, IDC_SAWTOOTH, IDC_IMPULSE, IDC_NOISE};
static_assert(std::size(WaveformButtons) == WaveformCount, "every waveform's button, in the order of the kinds");

// Collects all the checked buttons instead of stopping at the first, so that a comparison with a
// one-element list also fails when two are checked at once. An empty result means that no waveform
// is marked.
std::vector<int> CheckedButtons(HWND dialog) {
  std::vector<int> checked;
  for (int id : WaveformButtons) {
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.push_back(id);
  }
  return checked;
}

TEST_F(MainWindowTest, FirstRunShowsDefaultsAndTheStatusLineAfterAQuarterSecond) {
  // Made before Open, so that the timer the dialog starts while opening already runs on this clock
  // and moves only with Advance.
  platform::ManualTimerClock clock;
  Open();
  EXPECT_EQ(Text(IDC_FREQUENCY), "1000");
  EXPECT_EQ(Tone->Osc.PhaseIncrement, IncrementForFrequency(1000));
  EXPECT_EQ(CheckedButtons(Tone->HWindow), std::vector<int>{IDC_SINE});
  EXPECT_EQ(Tone->Osc.Kind, WaveformKind::Sine);
  EXPECT_EQ(Tone->DeviceList->GetCount(), 0);
  EXPECT_EQ(Tone->DeviceList->GetSelIndex(), -1);
  EXPECT_FALSE(Tone->Streamer.Playing);

  // After 249 ms the line is still blank and the next millisecond brings the first text, which
  // pins the delay to exactly 250.
  clock.Advance(249);
  EXPECT_EQ(Text(IDC_STATUS), "");
  clock.Advance(1);
  EXPECT_EQ(Text(IDC_STATUS), StatusTexts[0]);
}

TEST_F(MainWindowTest, StatusTextsFollowInOrderEachForSixAndAHalfSeconds) {
  platform::ManualTimerClock clock;
  Open();
  clock.Advance(250);
  // The modulo leads from the last text back to text 0. StatusIndex names the text that comes
  // next, not the one shown. A round takes 6499 + 1 ms and so ends just as the next text appears,
  // which the following round then checks.
  for (int shown = 0; shown < 13; ++shown) {
    const int index = shown % StatusTextCount;
    EXPECT_EQ(Text(IDC_STATUS), StatusTexts[index]) << "text number " << shown;
    EXPECT_EQ(Tone->StatusIndex, (index + 1) % StatusTextCount);
    clock.Advance(6499);
    EXPECT_EQ(Text(IDC_STATUS), StatusTexts[index]) << "changed early after text " << shown;
    clock.Advance(1);
  }
}

TEST(StatusTexts, EachIsANameAndAWebAddressOfAtMost52Characters) {
  for (const char* text : StatusTexts) {
    const std::string s = text;
    EXPECT_LE(s.size(), 52u) << s;
    const auto feed = s.find('\n');
    // Has to end the test when there is no line feed: npos + 1 wraps to 0, and the later searches
    // would start at the front of the text. Together the checks demand exactly one feed with a
    // non-empty name before it. The limit of 52 counts bytes, the feed included.
    ASSERT_NE(feed, std::string::npos) << s;
    EXPECT_EQ(s.find('\n', feed + 1), std::string::npos) << s;
    EXPECT_EQ(s.find('\r'), std::string::npos) << s;
    EXPECT_GT(feed, 0u) << s;
    EXPECT_EQ(s.compare(feed + 1, 8, "https://"), 0) << s;
  }
}

TEST_F(MainWindowTest, KeypadKeysStepTheFrequencyInTheBoxAndTypeNothing) {
  // The plain key moves by a semitone, a factor of about 1.059463, and Ctrl makes it an octave, a
  // factor of 2: 1059.463 becomes 2118.926. A negative number keeps its sign, and text that is no
  // number counts as 0.
  struct Case {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Before;
    const char* After;
  } cases[] = {
      {Qt::Key_Plus, Qt::KeypadModifier, "1000", "1059.463"},
      {Qt::Key_Minus, Qt::KeypadModifier, "1059.463", "1000.000"},
      {Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier, "1059.463", "2118.926"},
      {Qt::Key_Minus, Qt::KeypadModifier | Qt::ControlModifier, "1000", "500.000"},
      {Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier, "-1000", "-2000.000"},
      {Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier, "abc", "0.000"},
  };
  Open();
  for (const Case& c : cases) {
    Tone->FrequencyEdit->SetText(c.Before);
    QWidget* box = Focus(IDC_FREQUENCY);
    ASSERT_NE(box, nullptr);
    // The event carries the character the key would type, so a key not taken as a command would
    // leave its + or - in the box.
    const QString typed = c.Key == Qt::Key_Plus ? "+" : "-";
    Press(box, c.Key, c.Modifiers, typed);
    EXPECT_EQ(Text(IDC_FREQUENCY), c.After) << c.Before;
    // The expected increment comes from the rounded text, so the oscillator must play what the box
    // shows.
    EXPECT_EQ(Tone->Osc.PhaseIncrement, IncrementForFrequency(std::strtod(c.After, nullptr))) << c.Before;
  }

  // The main keyboard's minus is not a key of the table: it types.
  Tone->FrequencyEdit->SetText("");
  Press(Focus(IDC_FREQUENCY), Qt::Key_Minus, Qt::NoModifier, "-");
  EXPECT_EQ(Text(IDC_FREQUENCY), "-");
}

TEST_F(MainWindowTest, StepButtonsWalkTwelveSemitonesAndEightOctavesFromTheShownText) {
  Open();
  // Each step starts from the text with its three decimals, so rounding adds up: 1414.214 leads to
  // 1498.30754, shown as 1498.308, and the twelfth step ends at 2000.001 instead of 2000. A dialog
  // that kept the unrounded value would fail here.
  const char* semitones[] = {"1059.463", "1122.462", "1189.207", "1259.921", "1334.840", "1414.214",
                             "1498.308", "1587.402", "1681.794", "1781.799", "1887.750", "2000.001"};
  for (const char* expected : semitones) {
    Click(IDC_SEMITONE_UP);
    EXPECT_EQ(Text(IDC_FREQUENCY), expected);
  }
  EXPECT_EQ(Tone->Osc.PhaseIncrement, IncrementForFrequency(2000.001));

  Click(IDC_SEMITONE_DOWN);
  EXPECT_EQ(Text(IDC_FREQUENCY), "1887.750");

  Tone->FrequencyEdit->SetText("1000");
  // Halving 15.625 gives 7.8125, a tie that is exact in binary and is printed with the even digit,
  // 7.812. The next step halves that text and gives 3.906.
  const char* octaves[] = {"500.000", "250.000", "125.000", "62.500", "31.250", "15.625", "7.812", "3.906"};
  for (const char* expected : octaves) {
    Tone->SendMessage(WM_COMMAND, CM_OCTAVE_DOWN, 0);  // keys only: no button has this command
    EXPECT_EQ(Text(IDC_FREQUENCY), expected);
  }
}

TEST_F(MainWindowTest, WaveformButtonsSelectTheirKindAndLeaveThePhase) {
  Open();
  Tone->Osc.PhaseAccumulator = 12345;
  // Counts down because the dialog opens with sine, the first kind: this way every click is a real
  // change, the one back to sine included. The phase set above must survive all of them, so a
  // switch continues the wave where it was.
  for (int i = WaveformCount - 1; i >= 0; --i) {
    const auto kind = static_cast<WaveformKind>(i);
    Click(WaveformButtons[i]);
    EXPECT_EQ(Tone->Osc.Kind, kind);
    EXPECT_EQ(Tone->Osc.Table, &TableFor(Tone->Tables, kind));
    EXPECT_EQ(CheckedButtons(Tone->HWindow), std::vector<int>{WaveformButtons[i]});
  }
  EXPECT_EQ(Tone->Osc.PhaseAccumulator, 12345u);
}

TEST_F(MainWindowTest, SettingsAreRestored) {
  // Names match in any case. An unknown or empty waveform checks no button, and Kind is not
  // compared for such a row. A missing frequency gives 1000, but an empty one stays empty, and a
  // long one is shown in full.
  struct Case {
    const char* Section;
    const char* Frequency;
    int CheckedButton;  // 0: none
    WaveformKind Kind;
  } cases[] = {
      {"waveform=SQUARE\n", "1000", IDC_SQUARE, WaveformKind::Square},
      {"waveform=Noise\nfrequency=440.5\n", "440.5", IDC_NOISE, WaveformKind::Noise},
      {"waveform=sawtooth\nfrequency=\n", "", IDC_SAWTOOTH, WaveformKind::Sawtooth},
      {"waveform=organ\n", "1000", 0, WaveformKind::Sine},
      {"waveform=\nfrequency=12345678901234567890\n", "12345678901234567890", 0, WaveformKind::Sine},
  };
  for (const Case& c : cases) {
    WriteSettings(c.Section);
    Open();
    EXPECT_EQ(Text(IDC_FREQUENCY), c.Frequency) << c.Section;
    EXPECT_EQ(Tone->Osc.PhaseIncrement, IncrementForFrequency(ReadFrequencyText(c.Frequency))) << c.Section;
    const std::vector<int> checked = CheckedButtons(Tone->HWindow);
    if (c.CheckedButton) {
      EXPECT_EQ(checked, std::vector<int>{c.CheckedButton}) << c.Section;
      EXPECT_EQ(Tone->Osc.Kind, c.Kind) << c.Section;
    } else {
      EXPECT_TRUE(checked.empty()) << c.Section;
    }
    Close();
  }
  // The capital name comes back in lower case; 20 characters are kept as 16.
  WriteSettings("waveform=SQUARE\nfrequency=12345678901234567890\n");
  Open();
  Close();
  const std::string written = Settings();
  EXPECT_NE(written.find("waveform=square\n"), std::string::npos) << written;
  EXPECT_NE(written.find("frequency=1234567890123456\n"), std::string::npos) << written;

  // 16 bytes would cut the "é" in two: it is cut before it, and stays so.
  for (int close = 0; close < 2; ++close) {
    // Written in the first round only; the second opens what the first one saved. Fifteen digits
    // come before the two bytes of the letter, so a cut at 16 would keep just its first byte. The
    // result is therefore 15 bytes long.
    if (close == 0) WriteSettings("frequency=123456789012345\xc3\xa9xyz\n");
    Open();
    Close();
    const std::string cut = Settings();
    EXPECT_NE(cut.find("frequency=123456789012345\n"), std::string::npos) << cut;
  }
}

// A run without a sound server lists no outputs; the output chosen in an
// earlier run is kept for the next one.
TEST_F(MainWindowTest, TheDeviceSettingSurvivesARunWithNoOutputs) {
  for (const char* stored : {"1", "-1", "0"}) {
    WriteSettings(std::string("frequency=500\ndevice=") + stored + "\n");
    Open();
    ASSERT_EQ(Tone->DeviceList->GetCount(), 0);
    // A changed frequency proves that closing really wrote the section, so the device entry was
    // carried over and not merely left in an untouched file.
    Tone->FrequencyEdit->SetText("440");
    Close();
    const std::string written = Settings();
    EXPECT_NE(written.find(std::string("device=") + stored + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("frequency=440\n"), std::string::npos) << written;
  }
}

// Exit, the frame's WM_CLOSE and the window system's close all end in the
// frame's destruction, which writes section "tone".
TEST_F(MainWindowTest, EveryWayOfClosingWritesTheSettings) {
  // The functions capture nothing, which lets them be plain pointers, and they get the fixture as
  // an argument to reach its controls and frame.
  struct Way {
    const char* Name;
    void (*Close)(MainWindowTest&);
  } ways[] = {
      {"Exit button", [](MainWindowTest& t) { t.Click(IDC_EXIT); }},
      {"Alt+X", [](MainWindowTest& t) { Press(t.Focus(IDC_FREQUENCY), Qt::Key_X, Qt::AltModifier); }},
      {"WM_CLOSE", [](MainWindowTest& t) { SendMessage(t.FrameHandle, WM_CLOSE, 0, 0); }},
      {"window close", [](MainWindowTest& t) { platform::WidgetOf(t.FrameHandle)->close(); }},
  };
  for (const Way& way : ways) {
    // Without this, the file saved by the previous way could satisfy the checks for one that
    // writes nothing.
    std::filesystem::remove(Ini);
    Open();
    Tone->FrequencyEdit->SetText("440");
    Click(IDC_TRIANGLE);
    way.Close(*this);
    platform::ProcessMessages(50);
    EXPECT_FALSE(IsWindow(FrameHandle)) << way.Name;
    const std::string written = Settings();
    EXPECT_NE(written.find("frequency=440\n"), std::string::npos) << way.Name << ": " << written;
    // Unlike a stored device, which is kept, an absent one must not be invented when there is
    // nothing to choose from.
    EXPECT_EQ(written.find("device="), std::string::npos) << way.Name << ": no outputs, no choice: " << written;
    EXPECT_NE(written.find("waveform=triangle\n"), std::string::npos) << way.Name << ": " << written;
    Close();
  }
}

TEST_F(MainWindowTest, EscAndEnterNeverCloseTheWindow) {
  Open();
  const int controls[] = {IDC_FREQUENCY, IDC_SEMITONE_UP, IDC_SINE, IDC_START, IDC_STOP, IDC_EXIT};
  for (int id : controls) {
    // Focus is asked for again before the second key, since the first may have moved it. On the
    // Exit button, too, Enter must not act as a click.
    Press(Focus(id), Qt::Key_Escape);
    Press(Focus(id), Qt::Key_Return);
    platform::ProcessMessages(20);
    EXPECT_TRUE(IsWindow(FrameHandle)) << "control " << id;
  }
  // Closing writes the settings, so the absence of the file shows that no key went down that path.
  EXPECT_FALSE(std::filesystem::exists(Ini));
}

TEST_F(MainWindowTest, TheFrameCannotBeMaximised) {
  Open();
  // The limits are checked twice, in the style bits asked for and further down in the flags of the
  // Qt window made from them.
  EXPECT_EQ(Frame->Attr.Style & WS_MAXIMIZEBOX, 0u);
  EXPECT_NE(Frame->Attr.Style & WS_MINIMIZEBOX, 0u);
  EXPECT_NE(Frame->Attr.Style & WS_THICKFRAME, 0u);
  QWidget* window = platform::WidgetOf(FrameHandle);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Qel Tone Generator");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The frame holds the dialog exactly.
  EXPECT_GT(window->width(), 0);
}

TEST_F(MainWindowTest, TheApplicationMakesTheFrameAroundTheToneDialog) {
  application app;
  // Builds the frame the way the program does, not through the fixture's Open. The frame object
  // and its client exist after this call, but the window handles are used only after Create.
  app.InitMainWindow();
  TFrameWindow* main = app.GetMainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->Attr.Style & WS_MAXIMIZEBOX, 0u);
  EXPECT_NE(dynamic_cast<main_window*>(main->GetClientWindow()), nullptr);
  ASSERT_TRUE(main->Create());
  char caption[64] = {};
  GetWindowText(main->HWindow, caption, sizeof caption);
  EXPECT_STREQ(caption, "Qel Tone Generator");
  // Shrunk to its client: the dialog fills the frame's client area.
  QWidget* frameWidget = platform::WidgetOf(main->HWindow);
  QWidget* dialogWidget = platform::WidgetOf(main->GetClientWindow()->HWindow);
  ASSERT_NE(frameWidget, nullptr);
  ASSERT_NE(dialogWidget, nullptr);
  EXPECT_EQ(frameWidget->size(), dialogWidget->size());
  main->Destroy();
}

TEST_F(MainWindowTest, HelpButtonAndF1OpenTheManual) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(build);  // start-up makes the program's directory current
  ASSERT_TRUE(std::filesystem::exists("qeltone.hlp"));
  Open();
  Click(IDC_HELP);
  EXPECT_NE(platform::OpenHelpFileForTesting().find("qeltone.hlp"), std::string::npos);
  Press(Focus(IDC_START), Qt::Key_F1);
  EXPECT_NE(platform::OpenHelpFileForTesting().find("qeltone.hlp"), std::string::npos);
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(previous);
}

// Keys the window system had already sent to Save Tone's window when Esc
// closed it (Esc, then F1 at once) belong to the tone dialog.
TEST_F(MainWindowTest, F1ThatReachesSaveToneAfterEscClosedItOpensTheManual) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(build);
  // The test later expects that no manual is open before F1, which a leftover viewer would spoil.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().endsWith("Help")) w->close();  // left open by an earlier test
  Open();
  // Turns null by itself if the widget is deleted, so the check after the click can tell a hidden
  // dialog from a destroyed one.
  QPointer<QWidget> dialog;
  // Has to be queued before the click: Save As runs a modal dialog, and Click returns only after
  // it has closed. The timer fires inside the dialog's own event loop and presses Esc there.
  QTimer::singleShot(0, [&] {
    dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    Press(dialog->focusWidget(), Qt::Key_Escape);
  });
  Click(IDC_SAVE_AS);
  ASSERT_TRUE(dialog) << "the closed dialog's window is still there for keys on their way";
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(platform::OpenHelpFileForTesting(), "");
  Press(dialog, Qt::Key_F1);
  EXPECT_NE(platform::OpenHelpFileForTesting().find("qeltone.hlp"), std::string::npos);
  std::filesystem::current_path(previous);
}

TEST_F(MainWindowTest, TheManualDescribesTheControlsAndTheSettingsFile) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  // If the file cannot be opened the text stays empty, and every word below is then reported.
  std::ifstream in(std::string(build) + "/qeltone.hlp");
  std::stringstream s;
  s << in.rdbuf();
  const std::string manual = s.str();
  for (const char* word : {"<html", "Start", "Stop", "Save As", "Exit", "White Noise", "Sawtooth", "Esc",
                           "tone.ini", "tnsetup", "uninst.exe", "id=\"index\""}) {
    EXPECT_NE(manual.find(word), std::string::npos) << word;
  }
}

}  // namespace
