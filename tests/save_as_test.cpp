// The Save Tone dialog: the proposed name, the dialog itself over the
// settings file, and Save As end to end through the tone dialog.
#include <QApplication>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/mount.h>

#include <cstring>
#include <vector>

#include "app/main_window.h"
#include "app/settings.h"
#include "audio/save_as_dialog.h"
#include "audio/wav_writer.h"
#include "platform/gui/dialog.h"
#include "platform/gui/window_impl.h"
#include "res/resources.h"
#include "synth/frequency.h"
#include "tests/support/test_files.h"
#include "tests/support/reference_tone.h"
#include "tests/support/window_activation.h"

namespace fs = std::filesystem;

namespace {

// A fresh settings directory for every test, and the program's templates.
class SaveAsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = (platform::RegisterResources(ProgramResources()), true);
    (void)registered;
    root = folder.Make("qeltone-saveas");
    ASSERT_FALSE(root.empty());
    folder.Point("XDG_CONFIG_HOME", "config");
    ini = root + "/config/qeltone/tone.ini";
    // A home of the test's own, with a Music folder that xdg-user-dirs names.
    home = root + "/home";
    music = home + "/Musik";
    fs::create_directories(music);
    fs::create_directories(root + "/config");
    testfiles::WriteFile(root + "/config/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    folder.Set("HOME", home);
  }

  testfiles::TestFolder folder;  // the folder and the variables pointed into it
  std::string root;
  std::string ini;
  std::string home;
  std::string music;
};

std::string FieldText(HWND dialog, int id) {
  char text[8192] = {};
  GetWindowText(GetDlgItem(dialog, id), text, sizeof text);
  return text;
}

// Ends a dialog that the test failed to end, rather than hang for ever.
class ModalGuard {
 public:
  ModalGuard() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
      ADD_FAILURE() << "the dialog was still open after 10 s";
      SendMessage(platform::HandleOf(QApplication::activeModalWidget()), WM_COMMAND, IDCANCEL, 0);
    });
    timer.start(10000);
  }

 private:
  QTimer timer;
};

// A key pressed and released where the keyboard focus is (or on the modal
// dialog), as the user would. Only the active window has the focus.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  ASSERT_TRUE(testwindows::WaitUntilModalDialogActive());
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
  SaveAsDlg dlg(parent, stem, {ReadSaveAsFile, ReadSaveAsTime, WriteSaveAsSettings}, run.fileName, run.duration);
  EXPECT_EQ(run.fileName, "");
  EXPECT_EQ(run.duration, 1.0);
  bool driven = false;
  QTimer::singleShot(0, [&] {
    driven = true;
    run.proposedFile = FieldText(dlg.HWindow, IDC_SAVE_FILE);
    run.proposedTime = FieldText(dlg.HWindow, IDC_SAVE_DURATION);
    drive(dlg);
  });
  const ModalGuard guard;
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
      {"", "/home/u/Music/nsw440.wav"},
      {"X.WAV", "nsw440.wav"},
      {"E:\\TONES\\X.WAV", "E:\\TONES\\nsw440.wav"},
      {"E:X.WAV", "E:nsw440.wav"},
      {"/tmp/tones/x.wav", "/tmp/tones/nsw440.wav"},
      {"/tmp/tones/", "/tmp/tones/nsw440.wav"},
      {"rel/dir\\x", "rel/dir\\nsw440.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedSaveAsPath(c.stored, "nsw440", "/home/u/Music"), c.proposed) << "stored \"" << c.stored << '"';
  }
  EXPECT_EQ(ProposedSaveAsPath("", "nsw440", "/"), "/nsw440.wav");
  // Far beyond the old 65-character directory: nothing is cut.
  const std::string longDir = "/tmp/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
  EXPECT_EQ(ProposedSaveAsPath(longDir + "old.wav", "sin1000", "/m"), longDir + "sin1000.wav");
}

TEST_F(SaveAsTest, FirstUseProposesTheStemInTheMusicFolderAndOneSecond) {
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.proposedFile, music + "/sin1000.wav");
  EXPECT_EQ(run.proposedTime, "1.0");
  EXPECT_EQ(run.endCode, IDCANCEL);
  EXPECT_FALSE(fs::exists(ini)) << "Cancel stores nothing";

  // A Music folder that is not there, or none named: the home folder.
  fs::remove(music);
  EXPECT_EQ(RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); }).proposedFile,
            home + "/sin1000.wav");
  fs::remove(root + "/config/user-dirs.dirs");
  EXPECT_EQ(RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); }).proposedFile,
            home + "/sin1000.wav");
}

TEST_F(SaveAsTest, CancelLeavesTheSettingsAsTheyWere) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "2.5"));
  const std::string before = testfiles::ReadFile(ini);
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "/elsewhere/y.wav");
    SetField(dlg, IDC_SAVE_DURATION, "9");
    Press(dlg, IDCANCEL);
  });
  EXPECT_EQ(run.endCode, IDCANCEL);
  EXPECT_EQ(testfiles::ReadFile(ini), before);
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
    SetField(dlg, IDC_SAVE_DURATION, "3x");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(second.proposedFile, dir + "nsw440.wav");
  EXPECT_EQ(second.proposedTime, "2.75");
  EXPECT_EQ(second.fileName, dir + "nsw440.wav");
  EXPECT_EQ(second.duration, 3.0) << "read as atof reads it";
  EXPECT_EQ(ReadSaveAsTime(), "3x");

  const DialogRun third = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(third.proposedTime, "3x");
}

TEST_F(SaveAsTest, StoredDosPathGivesItsDriveAndDirectory) {
  ASSERT_TRUE(WriteSaveAsSettings("E:\\TONES\\X.WAV", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "nsw440", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.proposedFile, "E:\\TONES\\nsw440.wav");
}

TEST_F(SaveAsTest, EmptyNameIsStoredAndTheNextProposalIsInTheMusicFolder) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(run.endCode, IDOK);
  EXPECT_EQ(run.fileName, "");
  EXPECT_NE(testfiles::ReadFile(ini).find("file=\n"), std::string::npos) << testfiles::ReadFile(ini);
  const DialogRun next = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(next.proposedFile, music + "/sin1000.wav");
}

TEST_F(SaveAsTest, LongAndNonAsciiDirectoryIsKeptWhole) {
  const std::string dir = root + "/" + std::string(90, 'a') + "/T\u00f6ne \u266a/" + std::string(120, 'b') + "/";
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
  EXPECT_EQ(ReadSaveAsFile(), music + "/sin1000.wav");

  const std::string before = testfiles::ReadFile(ini);
  const DialogRun esc = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg&) {
    PressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(esc.endCode, IDCANCEL);
  EXPECT_EQ(testfiles::ReadFile(ini), before);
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

// Save As through the tone dialog's command 115: the real tone dialog, the
// real WAV writer, files in a scratch directory that is also the current one.
class ToneSaveAsTest : public SaveAsTest {
 protected:
  static constexpr std::uint16_t Seed = 1234;

  void SetUp() override {
    SaveAsTest::SetUp();
    work = root + "/work";
    fs::create_directories(work);
    previousDirectory = fs::current_path();
    fs::current_path(work);
    platform::SetMessageBoxObserverForTesting(
        [this](const std::string&, const std::string& text) { messages.push_back(text); });
    tone = std::make_unique<main_window>(Seed);
    ASSERT_TRUE(tone->Create());
  }
  void TearDown() override {
    tone->Destroy();
    tone.reset();
    platform::SetMessageBoxObserverForTesting({});
    fs::current_path(previousDirectory);
    SaveAsTest::TearDown();
  }

  void Command(int id) { tone->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }
  void SetFrequency(const char* text) { tone->FrequencyEdit->SetText(text); }

  // Runs command 115; each Save Tone dialog that opens (again after a failed
  // save) gets the next of `drives` with its handle, and must end it.
  struct Proposal {
    std::string file;
    std::string time;
    bool opened = false;
  };
  std::vector<Proposal> SaveAsEach(const std::vector<std::function<void(HWND)>>& drives) {
    std::vector<Proposal> proposals;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      const HWND dialog = platform::HandleOf(modal);
      if (!dialog || !GetDlgItem(dialog, IDC_SAVE_FILE) || modal->property("driven").toBool()) return;
      modal->setProperty("driven", true);
      proposals.push_back({FieldText(dialog, IDC_SAVE_FILE), FieldText(dialog, IDC_SAVE_DURATION), true});
      if (proposals.size() <= drives.size()) {
        drives[proposals.size() - 1](dialog);
      } else {
        ADD_FAILURE() << "the Save Tone dialog opened once more than expected";
        Cancel(dialog);
      }
    });
    poll.start(5);
    const ModalGuard guard;
    Command(IDC_SAVE_AS);
    EXPECT_EQ(proposals.size(), drives.size());
    return proposals;
  }
  Proposal SaveAs(const std::function<void(HWND)>& drive) {
    const std::vector<Proposal> proposals = SaveAsEach({drive});
    return proposals.empty() ? Proposal{} : proposals.front();
  }
  static std::function<void(HWND)> Ok(const std::string& file, const std::string& time) {
    return [file, time](HWND dialog) {
      SetWindowText(GetDlgItem(dialog, IDC_SAVE_FILE), file.c_str());
      SetWindowText(GetDlgItem(dialog, IDC_SAVE_DURATION), time.c_str());
      SendMessage(dialog, WM_COMMAND, IDOK, 0);
    };
  }
  static void Cancel(HWND dialog) { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); }

  std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  std::string work;
  fs::path previousDirectory;
  std::vector<std::string> messages;
  std::unique_ptr<main_window> tone;
};

TEST_F(ToneSaveAsTest, FirstSaveProposesSin1000AndContinuesTheOscillatorsPhase) {
  constexpr std::uint32_t StartPhase = 0x0ABCDEF1;
  tone->Osc.PhaseAccumulator = StartPhase;
  const Proposal proposal = SaveAs([](HWND dialog) { SendMessage(dialog, WM_COMMAND, IDOK, 0); });
  EXPECT_EQ(proposal.file, music + "/sin1000.wav");
  EXPECT_EQ(proposal.time, "1.0");
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(tone->Streamer.Playing);

  const std::string bytes = testfiles::ReadFile(music + "/sin1000.wav");
  ASSERT_EQ(bytes.size(), 88246u);
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);

  // The same tone from a fresh oscillator started at that phase.
  ReferenceTone reference(WaveformKind::Sine, "1000", Seed);
  reference.oscillator.PhaseAccumulator = StartPhase;
  const std::vector<Sample> expected = reference.Blocks(11);
  std::vector<Sample> saved(44100);
  std::memcpy(saved.data(), bytes.data() + WavHeaderBytes, saved.size() * sizeof(Sample));
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), expected.begin())) << "samples differ from the phase-continued tone";
  EXPECT_EQ(tone->Osc.PhaseAccumulator, reference.oscillator.PhaseAccumulator) << "whole blocks are generated";
}

TEST_F(ToneSaveAsTest, NextProposalKeepsTheDirectoryWithTheFreshStem) {
  ASSERT_TRUE(WriteSaveAsSettings("E:\\TONES\\X.WAV", "1.0"));
  Command(IDC_NOISE);
  SetFrequency("440.000");
  const std::string before = testfiles::ReadFile(ini);
  EXPECT_EQ(SaveAs(Cancel).file, "E:\\TONES\\nsw440.wav");
  EXPECT_EQ(testfiles::ReadFile(ini), before) << "Cancel stores nothing";
  EXPECT_TRUE(Listing(work).empty()) << "Cancel writes nothing";
  EXPECT_FALSE(tone->Streamer.Playing);

  const std::string tones = root + "/tones";
  fs::create_directories(tones);
  SaveAs(Ok(tones + "/first.wav", "0.1"));
  EXPECT_EQ(fs::file_size(tones + "/first.wav"), 46u + 2 * 4410);
  SetFrequency("20000.000");
  EXPECT_EQ(SaveAs(Cancel).file, tones + "/nsw20000.wav");
}

TEST_F(ToneSaveAsTest, DurationOfZeroOrLessIsRefusedAndTheDialogStaysOpen) {
  ASSERT_TRUE(WriteSaveAsSettings(music + "/old.wav", "2"));
  const std::string before = testfiles::ReadFile(ini);
  for (const char* duration : {"0", "-1", "abc", "", "0.0", "-0.5s", "nan"}) {
    SCOPED_TRACE(std::string("duration \"") + duration + '"');
    messages.clear();
    bool stillOpen = false;
    SaveAs([&](HWND dialog) {
      Ok(music + "/zero.wav", duration)(dialog);
      stillOpen = IsWindow(dialog) != FALSE;
      Cancel(dialog);
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "The duration must be a number of seconds greater than 0, such as 1 or 2.5.");
    EXPECT_FALSE(fs::exists(music + "/zero.wav"));
    EXPECT_EQ(testfiles::ReadFile(ini), before) << "a refused OK stores nothing";
  }
  // Corrected in the same dialog, it saves.
  SaveAs([&](HWND dialog) {
    Ok(music + "/zero.wav", "0")(dialog);
    Ok(music + "/zero.wav", "0.1")(dialog);
  });
  EXPECT_EQ(fs::file_size(music + "/zero.wav"), 46u + 2 * 4410);
  EXPECT_EQ(ReadSaveAsTime(), "0.1");
}

TEST_F(ToneSaveAsTest, ReplacingAnExistingFileAsksAndNoKeepsItWithTheDialogOpen) {
  const std::string keep = music + "/keep.wav";
  testfiles::WriteFile(keep, "a recording worth keeping");
  std::vector<std::string> questions;
  int answer = IDNO;
  platform::SetMessageBoxAnswerForTesting([&](const std::string& caption, const std::string& text) {
    questions.push_back(caption + "|" + text);
    return answer;
  });
  bool openAfterNo = false;
  std::string afterNo;
  SaveAs([&](HWND dialog) {
    Ok(keep, "0.1")(dialog);
    openAfterNo = IsWindow(dialog) != FALSE;
    afterNo = testfiles::ReadFile(keep);
    answer = IDYES;
    SendMessage(dialog, WM_COMMAND, IDOK, 0);
  });
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(afterNo, "a recording worth keeping");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Qel Tone Generator|A file named \"keep.wav\" already exists in " + music +
                              ".\n\nDo you want to replace it? Its sound will be overwritten.");
  EXPECT_EQ(fs::file_size(keep), 46u + 2 * 4410) << "Yes replaces it";

  // A name that is no file yet, or a device written in place, asks nothing.
  questions.clear();
  SaveAs(Ok(music + "/new.wav", "0.1"));
  SaveAs(Ok("/dev/null", "0.1"));
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(fs::exists(music + "/new.wav"));
}

TEST(SaveAsQuestion, TheRealBoxAnswersNoToEnterAndEscWhenNoIsTheDefault) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QTimer::singleShot(0, [key] { PressKey(key); });
    const ModalGuard guard;
    EXPECT_EQ(MessageBox(0, "Replace it?", "Qel Tone Generator", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2), IDNO);
  }
}

TEST_F(ToneSaveAsTest, RelativeNameIsTakenInTheProposedFolder) {
  SaveAs(Ok("plain.wav", "0.1"));
  EXPECT_TRUE(fs::exists(music + "/plain.wav"));
  EXPECT_TRUE(Listing(work).empty()) << "nothing in the working folder";
  EXPECT_EQ(ReadSaveAsFile(), music + "/plain.wav") << "stored whole";

  const std::string tones = root + "/tones";
  fs::create_directories(tones + "/sub");
  ASSERT_TRUE(WriteSaveAsSettings(tones + "/x.wav", "1.0"));
  SaveAs(Ok("sub/a.wav", "0.1"));
  EXPECT_TRUE(fs::exists(tones + "/sub/a.wav"));
  EXPECT_EQ(ProposedFolder("nsw440.wav", "/m"), "/m") << "a proposal with no folder of its own";
  EXPECT_EQ(ProposedFolder("E:\\TONES\\nsw440.wav", "/m"), "/m");
  EXPECT_EQ(ProposedFolder("/nsw440.wav", "/m"), "/");
  EXPECT_EQ(ResolveSaveAsName("", "/m"), "");
}

TEST_F(ToneSaveAsTest, EmptyNameIsStoredAndWritesNothing) {
  ASSERT_TRUE(WriteSaveAsSettings(root + "/old/x.wav", "1.0"));
  SaveAsEach({Ok("", "1.0"), Cancel});
  EXPECT_EQ(ReadSaveAsFile(), "");
  EXPECT_NE(testfiles::ReadFile(ini).find("file=\n"), std::string::npos);
  EXPECT_TRUE(Listing(work).empty());
  EXPECT_EQ(SaveAs(Cancel).file, music + "/sin1000.wav");
}

TEST_F(ToneSaveAsTest, LongDirectoryIsUsedWhole) {
  const std::string dir = root + "/" + std::string(80, 'l') + "/" + std::string(60, 'm');
  fs::create_directories(dir);
  SaveAs(Ok(dir + "/a.wav", "0.01"));
  EXPECT_TRUE(fs::exists(dir + "/a.wav"));
  EXPECT_EQ(SaveAs(Cancel).file, dir + "/sin1000.wav");
}

TEST_F(ToneSaveAsTest, FailedSaveNamesTheFileAndTheReasonAndLeavesNoFile) {
  const std::string plain = work + "/plain";
  std::ofstream(plain) << "not a directory";
  struct Case {
    std::string path;
    std::string dir;
    const char* reason;
  };
  const Case cases[] = {
      {plain + "/x.wav", work, "A part of the folder's path is a file, not a folder."},
      {work + "/missing/x.wav", work, "The folder it names does not exist."},
  };
  for (const Case& c : cases) {
    messages.clear();
    const auto before = Listing(c.dir);
    const std::vector<Proposal> shown = SaveAsEach({Ok(c.path, "1.0"), Cancel});
    ASSERT_EQ(messages.size(), 1u) << c.path;
    EXPECT_EQ(messages[0], "The tone could not be saved as " + c.path + ".\n\n" + c.reason);
    EXPECT_EQ(Listing(c.dir), before);
    EXPECT_EQ(ReadSaveAsFile(), c.path) << "stored all the same";
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].file, c.path) << "asked again with the name as typed";
  }
}

TEST_F(ToneSaveAsTest, FailedSaveAsksAgainWithTheNameAsTypedInTheSameFolder) {
  const std::vector<Proposal> shown = SaveAsEach({Ok("later/x.wav", "0.1"), [&](HWND dialog) {
                                                    fs::create_directories(music + "/later");
                                                    SendMessage(dialog, WM_COMMAND, IDOK, 0);
                                                  }});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].file, "later/x.wav");
  EXPECT_EQ(shown[1].time, "0.1");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The tone could not be saved as " + music + "/later/x.wav.\n\nThe folder it names does not exist.");
  EXPECT_TRUE(fs::exists(music + "/later/x.wav")) << "taken in the first dialog's folder, not the stored one's";
}

TEST(SaveFailureText, NamesTheFileOnceAndGivesTheReasonInWords) {
  EXPECT_EQ(SaveFailureText("/a/b.wav", std::string("cannot create /a/b.wav: ") + std::strerror(EACCES)),
            "The tone could not be saved as /a/b.wav.\n\nYou may not write to that folder or file.");
  EXPECT_EQ(SaveFailureText("/a/b.wav", std::string("cannot write /a/b.wav: ") + std::strerror(EIO)),
            std::string("The tone could not be saved as /a/b.wav.\n\n") + std::strerror(EIO) + ".");
  EXPECT_EQ(SaveFailureText("b.wav", "the duration is too long for a WAV file"),
            "The tone could not be saved as b.wav.\n\nThe duration is too long for a WAV file.");
  EXPECT_EQ(SaveFailureText("", "cannot create a file without a name"),
            "The tone could not be saved: the file name is empty.");
}

TEST_F(ToneSaveAsTest, FullDiskIsReportedAndLeavesNoFile) {
  const std::string small = root + "/small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  SaveAsEach({Ok(small + "/big.wav", "2.0"), Cancel});   // 176446 bytes on a 64 KiB disk
  const std::vector<std::string> left = Listing(small);
  umount(small.c_str());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The tone could not be saved as " + small + "/big.wav.\n\nThe disk is full.");
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
