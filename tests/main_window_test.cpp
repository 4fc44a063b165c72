// The tone dialog without sound: set-up from the settings, the keys, the
// step commands through their real paths, the status line, Help, Save As,
// and the settings written on every way of closing. No sound server is
// reachable here, so the device list is empty (the sound test covers it).
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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

class MainWindowTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    // No server: the list stays empty and nothing can play by accident
    // into another test's recording.
    setenv("PULSE_SERVER", "unix:/nonexistent/qeltone-no-server", 1);
    ToneDialogTest::SetUp();
  }
};

const int WaveformButtons[] = {IDC_SINE, IDC_SQUARE, IDC_TRIANGLE, IDC_SAWTOOTH, IDC_IMPULSE, IDC_NOISE};

std::vector<int> CheckedButtons(HWND dialog) {
  std::vector<int> checked;
  for (int id : WaveformButtons) {
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) checked.push_back(id);
  }
  return checked;
}

TEST_F(MainWindowTest, FirstRunShowsDefaultsAndTheStatusLineAfterAQuarterSecond) {
  platform::ManualTimerClock clock;
  Open();
  EXPECT_EQ(Text(IDC_FREQUENCY), "1000");
  EXPECT_EQ(tone->Osc.PhaseIncrement, IncrementForFrequency(1000));
  EXPECT_EQ(CheckedButtons(tone->HWindow), std::vector<int>{IDC_SINE});
  EXPECT_EQ(tone->Osc.Kind, WaveformKind::Sine);
  EXPECT_EQ(tone->DeviceList->GetCount(), 0);
  EXPECT_EQ(tone->DeviceList->GetSelIndex(), -1);
  EXPECT_FALSE(tone->Streamer.Playing);

  clock.Advance(249);
  EXPECT_EQ(Text(IDC_STATUS), "");
  clock.Advance(1);
  EXPECT_EQ(Text(IDC_STATUS), StatusTexts[0]);
}

TEST_F(MainWindowTest, StatusTextsFollowInOrderEachForSixAndAHalfSeconds) {
  platform::ManualTimerClock clock;
  Open();
  clock.Advance(250);
  for (int shown = 0; shown < 13; ++shown) {
    const int index = shown % StatusTextCount;
    EXPECT_EQ(Text(IDC_STATUS), StatusTexts[index]) << "text number " << shown;
    EXPECT_EQ(tone->StatusIndex, (index + 1) % StatusTextCount);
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
    ASSERT_NE(feed, std::string::npos) << s;
    EXPECT_EQ(s.find('\n', feed + 1), std::string::npos) << s;
    EXPECT_EQ(s.find('\r'), std::string::npos) << s;
    EXPECT_GT(feed, 0u) << s;
    EXPECT_EQ(s.compare(feed + 1, 8, "https://"), 0) << s;
  }
}

TEST_F(MainWindowTest, KeypadKeysStepTheFrequencyInTheBoxAndTypeNothing) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* before;
    const char* after;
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
    tone->FrequencyEdit->SetText(c.before);
    QWidget* box = Focus(IDC_FREQUENCY);
    ASSERT_NE(box, nullptr);
    const QString typed = c.key == Qt::Key_Plus ? "+" : "-";
    Press(box, c.key, c.modifiers, typed);
    EXPECT_EQ(Text(IDC_FREQUENCY), c.after) << c.before;
    EXPECT_EQ(tone->Osc.PhaseIncrement, IncrementForFrequency(std::strtod(c.after, nullptr))) << c.before;
  }

  // The main keyboard's minus is not a key of the table: it types.
  tone->FrequencyEdit->SetText("");
  Press(Focus(IDC_FREQUENCY), Qt::Key_Minus, Qt::NoModifier, "-");
  EXPECT_EQ(Text(IDC_FREQUENCY), "-");
}

TEST_F(MainWindowTest, StepButtonsWalkTwelveSemitonesAndEightOctavesFromTheShownText) {
  Open();
  const char* semitones[] = {"1059.463", "1122.462", "1189.207", "1259.921", "1334.840", "1414.214",
                             "1498.308", "1587.402", "1681.794", "1781.799", "1887.750", "2000.001"};
  for (const char* expected : semitones) {
    Click(IDC_SEMITONE_UP);
    EXPECT_EQ(Text(IDC_FREQUENCY), expected);
  }
  EXPECT_EQ(tone->Osc.PhaseIncrement, IncrementForFrequency(2000.001));

  Click(IDC_SEMITONE_DOWN);
  EXPECT_EQ(Text(IDC_FREQUENCY), "1887.750");

  tone->FrequencyEdit->SetText("1000");
  const char* octaves[] = {"500.000", "250.000", "125.000", "62.500", "31.250", "15.625", "7.812", "3.906"};
  for (const char* expected : octaves) {
    tone->SendMessage(WM_COMMAND, CM_OCTAVE_DOWN, 0);  // keys only: no button has this command
    EXPECT_EQ(Text(IDC_FREQUENCY), expected);
  }
}

TEST_F(MainWindowTest, WaveformButtonsSelectTheirKindAndLeaveThePhase) {
  Open();
  const WaveformKind kinds[] = {WaveformKind::Sine,     WaveformKind::Square,  WaveformKind::Triangle,
                                WaveformKind::Sawtooth, WaveformKind::Impulse, WaveformKind::Noise};
  tone->Osc.PhaseAccumulator = 12345;
  for (int i = 5; i >= 0; --i) {
    Click(WaveformButtons[i]);
    EXPECT_EQ(tone->Osc.Kind, kinds[i]);
    EXPECT_EQ(tone->Osc.Table, &TableFor(tone->Tables, kinds[i]));
    EXPECT_EQ(CheckedButtons(tone->HWindow), std::vector<int>{WaveformButtons[i]});
  }
  EXPECT_EQ(tone->Osc.PhaseAccumulator, 12345u);
}

TEST_F(MainWindowTest, SettingsAreRestored) {
  struct Case {
    const char* section;
    const char* frequency;
    int checkedButton;  // 0: none
    WaveformKind kind;
  } cases[] = {
      {"waveform=SQUARE\n", "1000", IDC_SQUARE, WaveformKind::Square},
      {"waveform=Noise\nfrequency=440.5\n", "440.5", IDC_NOISE, WaveformKind::Noise},
      {"waveform=sawtooth\nfrequency=\n", "", IDC_SAWTOOTH, WaveformKind::Sawtooth},
      {"waveform=organ\n", "1000", 0, WaveformKind::Sine},
      {"waveform=\nfrequency=12345678901234567890\n", "12345678901234567890", 0, WaveformKind::Sine},
  };
  for (const Case& c : cases) {
    WriteSettings(c.section);
    Open();
    EXPECT_EQ(Text(IDC_FREQUENCY), c.frequency) << c.section;
    EXPECT_EQ(tone->Osc.PhaseIncrement, IncrementForFrequency(ReadFrequencyText(c.frequency))) << c.section;
    const std::vector<int> checked = CheckedButtons(tone->HWindow);
    if (c.checkedButton) {
      EXPECT_EQ(checked, std::vector<int>{c.checkedButton}) << c.section;
      EXPECT_EQ(tone->Osc.Kind, c.kind) << c.section;
    } else {
      EXPECT_TRUE(checked.empty()) << c.section;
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
    ASSERT_EQ(tone->DeviceList->GetCount(), 0);
    tone->FrequencyEdit->SetText("440");
    Close();
    const std::string written = Settings();
    EXPECT_NE(written.find(std::string("device=") + stored + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("frequency=440\n"), std::string::npos) << written;
  }
}

// Exit, the frame's WM_CLOSE and the window system's close all end in the
// frame's destruction, which writes section "tone".
TEST_F(MainWindowTest, EveryWayOfClosingWritesTheSettings) {
  struct Way {
    const char* name;
    void (*close)(MainWindowTest&);
  } ways[] = {
      {"Exit button", [](MainWindowTest& t) { t.Click(IDC_EXIT); }},
      {"Alt+X", [](MainWindowTest& t) { Press(t.Focus(IDC_FREQUENCY), Qt::Key_X, Qt::AltModifier); }},
      {"WM_CLOSE", [](MainWindowTest& t) { SendMessage(t.frameHandle, WM_CLOSE, 0, 0); }},
      {"window close", [](MainWindowTest& t) { platform::WidgetOf(t.frameHandle)->close(); }},
  };
  for (const Way& way : ways) {
    std::filesystem::remove(ini);
    Open();
    tone->FrequencyEdit->SetText("440");
    Click(IDC_TRIANGLE);
    way.close(*this);
    platform::ProcessMessages(50);
    EXPECT_FALSE(IsWindow(frameHandle)) << way.name;
    const std::string written = Settings();
    EXPECT_NE(written.find("frequency=440\n"), std::string::npos) << way.name << ": " << written;
    EXPECT_EQ(written.find("device="), std::string::npos) << way.name << ": no outputs, no choice: " << written;
    EXPECT_NE(written.find("waveform=triangle\n"), std::string::npos) << way.name << ": " << written;
    Close();
  }
}

TEST_F(MainWindowTest, EscAndEnterNeverCloseTheWindow) {
  Open();
  const int controls[] = {IDC_FREQUENCY, IDC_SEMITONE_UP, IDC_SINE, IDC_START, IDC_STOP, IDC_EXIT};
  for (int id : controls) {
    Press(Focus(id), Qt::Key_Escape);
    Press(Focus(id), Qt::Key_Return);
    platform::ProcessMessages(20);
    EXPECT_TRUE(IsWindow(frameHandle)) << "control " << id;
  }
  EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(MainWindowTest, TheFrameCannotBeMaximised) {
  Open();
  EXPECT_EQ(frame->Attr.Style & WS_MAXIMIZEBOX, 0u);
  EXPECT_NE(frame->Attr.Style & WS_MINIMIZEBOX, 0u);
  EXPECT_NE(frame->Attr.Style & WS_THICKFRAME, 0u);
  QWidget* window = platform::WidgetOf(frameHandle);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Qel Tone Generator");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The frame holds the dialog exactly.
  EXPECT_GT(window->width(), 0);
}

TEST_F(MainWindowTest, TheApplicationMakesTheFrameAroundTheToneDialog) {
  application app;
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
  std::filesystem::current_path(previous);
}

// Keys the window system had already sent to Save Tone's window when Esc
// closed it (Esc, then F1 at once) belong to the tone dialog.
TEST_F(MainWindowTest, F1ThatReachesSaveToneAfterEscClosedItOpensTheManual) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(build);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().endsWith("Help")) w->close();  // left open by an earlier test
  Open();
  QPointer<QWidget> dialog;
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
  std::ifstream in(std::string(build) + "/qeltone.hlp");
  std::stringstream s;
  s << in.rdbuf();
  const std::string manual = s.str();
  for (const char* word : {"<html", "Start", "Stop", "Save As", "Exit", "White Noise", "Sawtooth", "Esc",
                           "tone.ini", "tnsetup", "uninst.exe", "id=\"index\""}) {
    EXPECT_NE(manual.find(word), std::string::npos) << word;
  }
}

// Drives the modal Save Tone dialog: the file name typed, then OK.
void AnswerSaveAs(const std::string& fileName) {
  QTimer::singleShot(50, [fileName] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    const auto edits = modal->findChildren<QLineEdit*>();
    if (!edits.empty()) edits.front()->setText(QString::fromStdString(fileName));
    for (QPushButton* button : modal->findChildren<QPushButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
}

TEST_F(MainWindowTest, SaveAsWritesTheFileAndReportsOnlyAFailure) {
  std::vector<std::string> boxes;
  platform::SetMessageBoxObserverForTesting(
      [&boxes](const std::string& caption, const std::string& text) { boxes.push_back(caption + "|" + text); });
  Open();
  const std::string good = root + "/tone.wav";
  AnswerSaveAs(good);
  Click(IDC_SAVE_AS);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(std::filesystem::exists(good));
  EXPECT_EQ(std::filesystem::file_size(good), 46u + 2u * 44100u);

  // A failed save asks again: that dialog is cancelled.
  const std::string bad = root + "/no/such/dir/tone.wav";
  AnswerSaveAs(bad);
  QTimer::singleShot(300, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) SendMessage(platform::HandleOf(modal), WM_COMMAND, IDCANCEL, 0);
  });
  Click(IDC_SAVE_AS);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Qel Tone Generator|The tone could not be saved as " + bad +
                          ".\n\nThe folder it names does not exist.");
  platform::SetMessageBoxObserverForTesting({});
}

}  // namespace
