// The Save Tone dialog: the proposed name, the dialog itself over the
// settings file, and Save As end to end through the tone dialog.
#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "audio/save_as_dialog.h"
#include "platform/gui/dialog.h"
#include "res/resources.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh settings directory for every test, and the program's templates.
class SaveAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = (platform::RegisterResources(ProgramResources()), true);
    (void)registered;
    char pattern[] = "/tmp/qeltone-saveas-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ini = root + "/config/qeltone/tone.ini";
  }
  void TearDown() override { fs::remove_all(root); }

  std::string root;
  std::string ini;
};

std::string FieldText(HWND dialog, int id) {
  char text[8192] = {};
  GetWindowText(GetDlgItem(dialog, id), text, sizeof text);
  return text;
}

// A key pressed and released where the keyboard focus is (or on the modal
// dialog), as the user would.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeModalWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &release);
}

// Runs the dialog modally; `drive` runs inside its loop once it is shown and
// must end it. What the fields showed on opening is kept.
struct DialogRun {
  int endCode = -1;
  std::string fileName = "untouched";
  double duration = -1;
  std::string proposedFile;
  std::string proposedTime;
};

DialogRun RunSaveAs(TWindow* parent, std::string_view stem, const std::function<void(SaveAsDlg&)>& drive) {
  DialogRun run;
  SaveAsDlg dlg(parent, stem, run.fileName, run.duration);
  EXPECT_EQ(run.fileName, "");
  EXPECT_EQ(run.duration, 1.0);
  bool driven = false;
  QTimer::singleShot(0, [&] {
    driven = true;
    run.proposedFile = FieldText(dlg.HWindow, IDC_SAVE_FILE);
    run.proposedTime = FieldText(dlg.HWindow, IDC_SAVE_DURATION);
    drive(dlg);
  });
  run.endCode = dlg.Execute();
  EXPECT_TRUE(driven);
  return run;
}

void SetField(SaveAsDlg& dlg, int id, const std::string& text) {
  SetWindowText(GetDlgItem(dlg.HWindow, id), text.c_str());
}
void Press(SaveAsDlg& dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }

TEST(DefaultNameStem, CodeOfTheKindAndAtolOfTheFirstFiveCharacters) {
  struct Case {
    WaveformKind kind;
    const char* frequency;
    const char* stem;
  };
  const Case cases[] = {
      {WaveformKind::Sine, "1000.000", "sin1000"},
      {WaveformKind::Square, "440.000", "sqr440"},
      {WaveformKind::Triangle, "20000.000", "tri20000"},
      {WaveformKind::Sawtooth, "123456.000", "saw12345"},
      {WaveformKind::Impulse, "0.500", "imp0"},
      {WaveformKind::Noise, "-12", "nsw-12"},
      {WaveformKind::Sine, "99999.000", "sin99999"},
      {WaveformKind::Sine, "abc", "sin0"},
      {WaveformKind::Sine, "", "sin0"},
      {WaveformKind::Sine, " \t+7x", "sin7"},
      {WaveformKind::Sine, "    12", "sin1"},       // only the first five characters count
      {WaveformKind::Sine, "-", "sin0"},
      {static_cast<WaveformKind>(6), "440.000", "tn440"},
      {static_cast<WaveformKind>(-1), "1000", "tn1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultNameStem(c.kind, c.frequency), c.stem) << "frequency text \"" << c.frequency << '"';
  }
}

TEST(ProposedSaveAsPath, KeepsDriveAndDirectoryOfTheStoredFileOnly) {
  struct Case {
    const char* stored;
    const char* proposed;
  };
  const Case cases[] = {
      {"", "nsw440.wav"},
      {"X.WAV", "nsw440.wav"},
      {"E:\\TONES\\X.WAV", "E:\\TONES\\nsw440.wav"},
      {"E:X.WAV", "E:nsw440.wav"},
      {"/tmp/tones/x.wav", "/tmp/tones/nsw440.wav"},
      {"/tmp/tones/", "/tmp/tones/nsw440.wav"},
      {"rel/dir\\x", "rel/dir\\nsw440.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedSaveAsPath(c.stored, "nsw440"), c.proposed) << "stored \"" << c.stored << '"';
  }
  // Far beyond the old 65-character directory: nothing is cut.
  const std::string longDir = "/tmp/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
  EXPECT_EQ(ProposedSaveAsPath(longDir + "old.wav", "sin1000"), longDir + "sin1000.wav");
}

TEST_F(SaveAsTest, FirstUseProposesTheStemInTheCurrentDirectoryAndOneSecond) {
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.proposedFile, "sin1000.wav");
  EXPECT_EQ(run.proposedTime, "1.0");
  EXPECT_EQ(run.endCode, IDCANCEL);
  EXPECT_FALSE(fs::exists(ini)) << "Cancel stores nothing";
}

TEST_F(SaveAsTest, CancelLeavesTheSettingsAsTheyWere) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "2.5"));
  const std::string before = ReadAll(ini);
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "/elsewhere/y.wav");
    SetField(dlg, IDC_SAVE_DURATION, "9");
    Press(dlg, IDCANCEL);
  });
  EXPECT_EQ(run.endCode, IDCANCEL);
  EXPECT_EQ(ReadAll(ini), before);
}

TEST_F(SaveAsTest, OkStoresBothTextsAsTheyStandAndHandsThemBack) {
  const std::string dir = root + "/tones/";
  const DialogRun first = RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, dir + "first.wav");
    SetField(dlg, IDC_SAVE_DURATION, "2.75");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(first.endCode, IDOK);
  EXPECT_EQ(first.fileName, dir + "first.wav");
  EXPECT_EQ(first.duration, 2.75);
  EXPECT_EQ(ReadSaveAsFile(), dir + "first.wav");
  EXPECT_EQ(ReadSaveAsTime(), "2.75");

  // Only the directory comes back, with the fresh stem.
  const DialogRun second = RunSaveAs(nullptr, "nsw440", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_DURATION, "abc");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(second.proposedFile, dir + "nsw440.wav");
  EXPECT_EQ(second.proposedTime, "2.75");
  EXPECT_EQ(second.fileName, dir + "nsw440.wav");
  EXPECT_EQ(second.duration, 0.0) << "no number reads as 0";
  EXPECT_EQ(ReadSaveAsTime(), "abc");

  const DialogRun third = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(third.proposedTime, "abc");
}

TEST_F(SaveAsTest, StoredDosPathGivesItsDriveAndDirectory) {
  ASSERT_TRUE(WriteSaveAsSettings("E:\\TONES\\X.WAV", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "nsw440", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.proposedFile, "E:\\TONES\\nsw440.wav");
}

TEST_F(SaveAsTest, EmptyNameIsStoredAndTheNextProposalIsInTheCurrentDirectory) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(run.endCode, IDOK);
  EXPECT_EQ(run.fileName, "");
  EXPECT_NE(ReadAll(ini).find("file=\n"), std::string::npos) << ReadAll(ini);
  const DialogRun next = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(next.proposedFile, "sin1000.wav");
}

TEST_F(SaveAsTest, LongDirectoryIsKeptWhole) {
  const std::string dir = root + "/" + std::string(90, 'a') + "/" + std::string(120, 'b') + "/";
  ASSERT_GT(dir.size(), 200u);
  const DialogRun first = RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, dir + "x.wav");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(first.fileName, dir + "x.wav");
  const DialogRun next = RunSaveAs(nullptr, "saw440", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(next.proposedFile, dir + "saw440.wav");
}

TEST_F(SaveAsTest, EnterIsOkAndEscIsCancel) {
  const DialogRun enter = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg&) {
    PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(enter.endCode, IDOK);
  EXPECT_EQ(ReadSaveAsFile(), "sin1000.wav");

  const std::string before = ReadAll(ini);
  const DialogRun esc = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg&) {
    PressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(esc.endCode, IDCANCEL);
  EXPECT_EQ(ReadAll(ini), before);
}

TEST_F(SaveAsTest, AltNAndAltDFocusTheTwoFields) {
  HWND afterAltD = 0, afterAltN = 0, fileField = 0, durationField = 0;
  RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    fileField = GetDlgItem(dlg.HWindow, IDC_SAVE_FILE);
    durationField = GetDlgItem(dlg.HWindow, IDC_SAVE_DURATION);
    PressKey(Qt::Key_D, Qt::AltModifier);
    afterAltD = GetFocus();
    PressKey(Qt::Key_N, Qt::AltModifier);
    afterAltN = GetFocus();
    Press(dlg, IDCANCEL);
  });
  EXPECT_NE(fileField, 0);
  EXPECT_EQ(afterAltD, durationField);
  EXPECT_EQ(afterAltN, fileField);
}

}  // namespace
