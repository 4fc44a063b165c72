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
  // Order matters here: the configuration variable and HOME must point into the scratch folder
  // before a test reads a setting or proposes a name, or the user's own settings and folders would
  // be used.
  void SetUp() override {
    // The initialiser of a function-local static runs once per process, so the resources are
    // registered a single time however many tests use the fixture.
    static const bool registered = (platform::RegisterResources(ProgramResources()), true);
    (void)registered;
    Root = Folder.Make("qeltone-saveas");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME", "config");
    Ini = Root + "/config/qeltone/tone.ini";
    // A home of the test's own, with a Music folder that xdg-user-dirs names.
    Home = Root + "/home";
    // The folder has another name than the English "Music", so a proposal that lies in it must
    // have come from the XDG_MUSIC_DIR line written below and not from a built-in name.
    Music = Home + "/Musik";
    fs::create_directories(Music);
    fs::create_directories(Root + "/config");
    testfiles::WriteFile(Root + "/config/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    Folder.Set("HOME", Home);
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  std::string Ini;
  std::string Home;
  std::string Music;
};

// Reads at most 8191 characters, well above the longest path used here. The buffer starts zeroed,
// so a read that fills in nothing gives an empty string.
std::string FieldText(HWND dialog, int id) {
  char text[8192] = {};
  GetWindowText(GetDlgItem(dialog, id), text, sizeof text);
  return text;
}

// Ends a dialog that the test failed to end, rather than hang for ever.
class ModalGuard {
 public:
  // Lives on the stack around a modal call. The timer fires inside the dialog's own event loop,
  // which is why it can end a call that blocks the test. When the call returns in time, the
  // destructor stops the timer with it.
  ModalGuard() {
    Timer.setSingleShot(true);
    QObject::connect(&Timer, &QTimer::timeout, [] {
      ADD_FAILURE() << "the dialog was still open after 10 s";
      // Cancels whichever dialog is modal when the timer fires, so the guard needs no handle and
      // also serves a message box.
      SendMessage(platform::HandleOf(QApplication::activeModalWidget()), WM_COMMAND, IDCANCEL, 0);
    });
    Timer.start(10000);
  }

 private:
  QTimer Timer;
};

// A key pressed and released where the keyboard focus is (or on the modal
// dialog), as the user would. Only the active window has the focus.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A failed assertion here returns from this function alone. The calling test goes on with its
  // dialog still open, and ModalGuard then ends it.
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
  // These starting values are ones the dialog does not produce itself, so RunSaveAs can tell that
  // the constructor has overwritten the name and the duration.
  int EndCode = -1;
  std::string FileName = "untouched";
  double Duration = -1;
  std::string ProposedFile;
  std::string ProposedTime;
};

// The dialog gets references to the two result members of `run`, so what it hands back lands there
// directly. Execute blocks until `drive` has ended the dialog, and the values are complete when
// this returns.
DialogRun RunSaveAs(TWindow* parent, std::string_view stem, const std::function<void(SaveAsDlg&)>& drive) {
  DialogRun run;
  const SaveAsSettings settings{ReadSaveAsFile, ReadSaveAsTime, WriteSaveAsSettings,
                                SettingOf(SettingId::SaveAsTime).WriteLength};
  // The constructor alone already sets the results to an empty name and one second, as the two
  // checks after it show. A cancelled run therefore does not leave "untouched" and -1 behind.
  SaveAsDlg dlg(parent, stem, settings, run.FileName, run.Duration);
  EXPECT_EQ(run.FileName, "");
  EXPECT_EQ(run.Duration, 1.0);
  bool driven = false;
  // Queued before Execute, but it runs once the modal loop handles events. Capturing by reference
  // is sound because Execute returns before the locals go. The fields are read before `drive` can
  // change them.
  QTimer::singleShot(0, [&] {
    driven = true;
    run.ProposedFile = FieldText(dlg.HWindow, IDC_SAVE_FILE);
    run.ProposedTime = FieldText(dlg.HWindow, IDC_SAVE_DURATION);
    drive(dlg);
  });
  const ModalGuard guard;
  // Only the loop inside Execute delivers the queued call, so a dialog that returned without
  // running its loop would leave `driven` false and fail the next check.
  run.EndCode = dlg.Execute();
  EXPECT_TRUE(driven);
  return run;
}

void SetField(SaveAsDlg& dlg, int id, const std::string& text) {
  SetWindowText(GetDlgItem(dlg.HWindow, id), text.c_str());
}
// Sends the dialog the command a button click would give, with the id in the low word and
// BN_CLICKED in the high word. It is handled before this returns, so a following line sees its
// effect.
void Press(SaveAsDlg& dlg, int id) { dlg.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }

TEST(DefaultNameStem, CodeOfTheKindAndAtolOfTheFirstFiveCharacters) {
  struct Case {
    WaveformKind Kind;
    const char* Frequency;
    const char* Stem;
  };
  // The number is read from the first five characters as atol does it: "123456.000" is cut to
  // "12345", "0.500" gives 0 because reading stops at the point, and four spaces before "12" leave
  // room for the 1 alone. Text without digits gives 0. A kind outside the enumeration, on either
  // side, gets the code "tn".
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
      {static_cast<WaveformKind>(WaveformCount), "440.000", "tn440"},
      {static_cast<WaveformKind>(-1), "1000", "tn1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultNameStem(c.Kind, c.Frequency), c.Stem) << "frequency text \"" << c.Frequency << '"';
  }
}

TEST(ProposedSaveAsPath, KeepsDriveAndDirectoryOfTheStoredFileOnly) {
  struct Case {
    const char* Stored;
    const char* Proposed;
  };
  // What is kept runs up to the last slash, backslash or drive colon, whichever comes last:
  // "rel/dir\x" keeps "rel/dir\" and "E:X.WAV" keeps "E:". The music folder steps in for an empty
  // stored name alone; "X.WAV" has no directory and yields a bare file name.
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
    EXPECT_EQ(ProposedSaveAsPath(c.Stored, "nsw440", "/home/u/Music"), c.Proposed) << "stored \"" << c.Stored << '"';
  }
  // A folder that already ends in a slash gets no second one, so the root gives "/nsw440.wav" and
  // not "//nsw440.wav".
  EXPECT_EQ(ProposedSaveAsPath("", "nsw440", "/"), "/nsw440.wav");
  // Far beyond the old 65-character directory: nothing is cut.
  const std::string longDir = "/tmp/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
  // The directory is 5 + 300 + 1 + 200 + 1 = 507 characters long and has to come back complete.
  EXPECT_EQ(ProposedSaveAsPath(longDir + "old.wav", "sin1000", "/m"), longDir + "sin1000.wav");
}

TEST_F(SaveAsTest, FirstUseProposesTheStemInTheMusicFolderAndOneSecond) {
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.ProposedFile, Music + "/sin1000.wav");
  EXPECT_EQ(run.ProposedTime, "1.0");
  EXPECT_EQ(run.EndCode, IDCANCEL);
  EXPECT_FALSE(fs::exists(Ini)) << "Cancel stores nothing";

  // A Music folder that is not there, or none named: the home folder.
  fs::remove(Music);
  // fs::remove deletes a directory only when it is empty, which it is because the cancelled run
  // wrote no file. The configuration still names the folder here, so this is the case of a named
  // folder that is missing; the next step removes the naming file as well.
  EXPECT_EQ(RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); }).ProposedFile,
            Home + "/sin1000.wav");
  fs::remove(Root + "/config/user-dirs.dirs");
  EXPECT_EQ(RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); }).ProposedFile,
            Home + "/sin1000.wav");
}

TEST_F(SaveAsTest, CancelLeavesTheSettingsAsTheyWere) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "2.5"));
  // The whole file is compared as bytes, so even a rewrite that kept the values but changed the
  // layout would fail the test.
  const std::string before = testfiles::ReadFile(Ini);
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "/elsewhere/y.wav");
    SetField(dlg, IDC_SAVE_DURATION, "9");
    Press(dlg, IDCANCEL);
  });
  EXPECT_EQ(run.EndCode, IDCANCEL);
  EXPECT_EQ(testfiles::ReadFile(Ini), before);
}

TEST_F(SaveAsTest, OkStoresBothTextsAsTheyStandAndHandsThemBack) {
  // This folder is never created. The dialog run on its own stores and returns the text without
  // opening a file there; writing the sound is left to the tone dialog.
  const std::string dir = Root + "/tones/";
  const DialogRun first = RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, dir + "first.wav");
    SetField(dlg, IDC_SAVE_DURATION, "2.75");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(first.EndCode, IDOK);
  EXPECT_EQ(first.FileName, dir + "first.wav");
  EXPECT_EQ(first.Duration, 2.75);
  EXPECT_EQ(ReadSaveAsFile(), dir + "first.wav");
  EXPECT_EQ(ReadSaveAsTime(), "2.75");

  // Only the directory comes back, with the fresh stem.
  const DialogRun second = RunSaveAs(nullptr, "nsw440", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_DURATION, "3x");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(second.ProposedFile, dir + "nsw440.wav");
  EXPECT_EQ(second.ProposedTime, "2.75");
  // The file field was not touched in this run, so the proposal itself is what OK takes and
  // returns.
  EXPECT_EQ(second.FileName, dir + "nsw440.wav");
  EXPECT_EQ(second.Duration, 3.0) << "read as atof reads it";
  // The text is stored as typed although its value was read as 3. The next dialog therefore shows
  // "3x" again and not a tidied number.
  EXPECT_EQ(ReadSaveAsTime(), "3x");

  const DialogRun third = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(third.ProposedTime, "3x");
}

TEST_F(SaveAsTest, StoredDosPathGivesItsDriveAndDirectory) {
  ASSERT_TRUE(WriteSaveAsSettings("E:\\TONES\\X.WAV", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "nsw440", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(run.ProposedFile, "E:\\TONES\\nsw440.wav");
}

TEST_F(SaveAsTest, EmptyNameIsStoredAndTheNextProposalIsInTheMusicFolder) {
  ASSERT_TRUE(WriteSaveAsSettings("/tmp/old/x.wav", "1.0"));
  const DialogRun run = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, "");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(run.EndCode, IDOK);
  EXPECT_EQ(run.FileName, "");
  // The key must be present with nothing after the equals sign. Checking the raw file tells an
  // emptied name from a line that was never written or was removed.
  EXPECT_NE(testfiles::ReadFile(Ini).find("file=\n"), std::string::npos) << testfiles::ReadFile(Ini);
  const DialogRun next = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(next.ProposedFile, Music + "/sin1000.wav");
}

TEST_F(SaveAsTest, LongAndNonAsciiDirectoryIsKeptWhole) {
  const std::string dir = Root + "/" + std::string(90, 'a') + "/T\u00f6ne \u266a/" + std::string(120, 'b') + "/";
  // Beyond Root the path adds 1 + 90 + 11 + 120 + 1 = 223 bytes in UTF-8, where the middle part
  // takes 11 bytes for its eight characters. The check keeps the test meaningful if someone
  // shortens a part.
  ASSERT_GT(dir.size(), 200u);
  const DialogRun first = RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    SetField(dlg, IDC_SAVE_FILE, dir + "x.wav");
    Press(dlg, IDOK);
  });
  EXPECT_EQ(first.FileName, dir + "x.wav");
  const DialogRun next = RunSaveAs(nullptr, "saw440", [](SaveAsDlg& dlg) { Press(dlg, IDCANCEL); });
  EXPECT_EQ(next.ProposedFile, dir + "saw440.wav");
}

TEST_F(SaveAsTest, EnterIsOkAndEscIsCancel) {
  // The drive sends the key and nothing else, so the end code comes from the key handling. A key
  // that did nothing would leave the dialog to ModalGuard.
  const DialogRun enter = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg&) {
    PressKey(Qt::Key_Return);
  });
  EXPECT_EQ(enter.EndCode, IDOK);
  EXPECT_EQ(ReadSaveAsFile(), Music + "/sin1000.wav");

  // Read after the first run, because its OK has just written the settings; Esc must leave exactly
  // that content.
  const std::string before = testfiles::ReadFile(Ini);
  const DialogRun esc = RunSaveAs(nullptr, "sin1000", [](SaveAsDlg&) {
    PressKey(Qt::Key_Escape);
  });
  EXPECT_EQ(esc.EndCode, IDCANCEL);
  EXPECT_EQ(testfiles::ReadFile(Ini), before);
}

TEST_F(SaveAsTest, AltNAndAltDFocusTheTwoFields) {
  // The handles are collected while the dialog is open, because its controls and the focus can be
  // asked for only then, and are compared once it has closed.
  HWND afterAltD = 0, afterAltN = 0, fileField = 0, durationField = 0;
  RunSaveAs(nullptr, "sin1000", [&](SaveAsDlg& dlg) {
    fileField = GetDlgItem(dlg.HWindow, IDC_SAVE_FILE);
    durationField = GetDlgItem(dlg.HWindow, IDC_SAVE_DURATION);
    // Alt+D comes first so that Alt+N has to move the focus back. Pressed first, Alt+N could pass
    // merely because the file field had the focus already.
    PressKey(Qt::Key_D, Qt::AltModifier);
    afterAltD = GetFocus();
    PressKey(Qt::Key_N, Qt::AltModifier);
    afterAltN = GetFocus();
    Press(dlg, IDCANCEL);
  });
  // Without this check a missing file field would give 0, and a focus of 0 would then count as a
  // match.
  EXPECT_NE(fileField, 0);
  EXPECT_EQ(afterAltD, durationField);
  EXPECT_EQ(afterAltN, fileField);
}

// Save As through the tone dialog's command 115: the real tone dialog, the
// real WAV writer, files in a scratch directory that is also the current one.
class ToneSaveAsTest : public SaveAsTest {
 protected:
  // The tone dialog and the reference tone get the same seed, so both start their generators from
  // the same state.
  static constexpr std::uint16_t Seed = 1234;

  // The base fixture goes first, since the tone dialog must be created with the settings folder
  // and HOME already redirected. The working directory is moved to an empty folder so that a file
  // written to a wrongly resolved relative name shows up there.
  void SetUp() override {
    SaveAsTest::SetUp();
    Work = Root + "/work";
    fs::create_directories(Work);
    PreviousDirectory = fs::current_path();
    fs::current_path(Work);
    platform::SetMessageBoxObserverForTesting([this](const std::string& caption, const std::string& text) {
      Captions.push_back(caption);
      Messages.push_back(text);
    });
    Tone = std::make_unique<main_window>(Seed);
    ASSERT_TRUE(Tone->Create());
  }
  // The window goes while the observer is still set, so a message box shown during the close is
  // still recorded. The observer holds this fixture's pointer and must be cleared before the
  // fixture dies.
  void TearDown() override {
    Tone->Destroy();
    Tone.reset();
    platform::SetMessageBoxObserverForTesting({});
    fs::current_path(PreviousDirectory);
    SaveAsTest::TearDown();
  }

  void Command(int id) { Tone->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0); }
  void SetFrequency(const char* text) { Tone->FrequencyEdit->SetText(text); }

  // Clicks the "Save As..." button; each Save Tone dialog that opens (again
  // after a failed save) gets the next of `drives` with its handle, and must
  // end it.
  struct Proposal {
    std::string File;
    std::string Time;
    bool Opened = false;
  };
  // The click below blocks until the whole command is over, so the dialogs are driven from a timer
  // that fires inside their modal loops. One click can open several dialogs in turn, and their
  // opening texts are returned in that order.
  std::vector<Proposal> SaveAsEach(const std::vector<std::function<void(HWND)>>& drives) {
    std::vector<Proposal> proposals;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      const HWND dialog = platform::HandleOf(modal);
      // Passes over moments without a modal window, modal windows that lack the file field such as
      // a message box, and a dialog already handled. A drive may run a nested loop in which the
      // timer fires again, so the mark is set before the drive starts.
      if (!dialog || !GetDlgItem(dialog, IDC_SAVE_FILE) || modal->property("driven").toBool()) return;
      modal->setProperty("driven", true);
      // The texts are taken before the drive changes them. The new entry also gives the index of
      // its drive: after the first push the size is 1 and drive 0 runs.
      proposals.push_back({FieldText(dialog, IDC_SAVE_FILE), FieldText(dialog, IDC_SAVE_DURATION), true});
      if (proposals.size() <= drives.size()) {
        drives[proposals.size() - 1](dialog);
      } else {
        // An unexpected dialog has no drive to end it, so it is cancelled here at once and the
        // blocked click can return.
        ADD_FAILURE() << "the Save Tone dialog opened once more than expected";
        Cancel(dialog);
      }
    });
    poll.start(5);
    const ModalGuard guard;
    Click(Tone->HWindow, IDC_SAVE_AS);
    // Catches the opposite case, in which fewer dialogs opened than there were drives. The extra
    // drives then never ran, nor did the checks inside them.
    EXPECT_EQ(proposals.size(), drives.size());
    return proposals;
  }
  Proposal SaveAs(const std::function<void(HWND)>& drive) {
    const std::vector<Proposal> proposals = SaveAsEach({drive});
    return proposals.empty() ? Proposal{} : proposals.front();
  }
  // Captures copies of both texts, since the returned function runs later, when temporary
  // arguments of the caller may be gone. If OK is refused the dialog stays open, and the caller
  // has to end it.
  static std::function<void(HWND)> Ok(const std::string& file, const std::string& time) {
    return [file, time](HWND dialog) {
      SetWindowText(GetDlgItem(dialog, IDC_SAVE_FILE), file.c_str());
      SetWindowText(GetDlgItem(dialog, IDC_SAVE_DURATION), time.c_str());
      Click(dialog, IDOK);
    };
  }
  // A click on a dialog's button, as the user makes it.
  static void Click(HWND dialog, int button) { SendMessage(GetDlgItem(dialog, button), BM_CLICK, 0, 0); }
  static void Cancel(HWND dialog) { SendMessage(dialog, WM_COMMAND, IDCANCEL, 0); }

  std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  std::string Work;
  fs::path PreviousDirectory;
  // The observer appends to both lists in the same call, so equal indexes belong to the same
  // message box.
  std::vector<std::string> Messages;  // the texts of the message boxes, and their captions
  std::vector<std::string> Captions;
  std::unique_ptr<main_window> Tone;
};

TEST_F(ToneSaveAsTest, FirstSaveProposesSin1000AndContinuesTheOscillatorsPhase) {
  constexpr std::uint32_t StartPhase = 0x0ABCDEF1;
  // Set before the save so that the file must continue from this phase. A save that restarted the
  // oscillator would give other samples from the first one on.
  Tone->Osc.PhaseAccumulator = StartPhase;
  const Proposal proposal = SaveAs([](HWND dialog) { SendMessage(dialog, WM_COMMAND, IDOK, 0); });
  EXPECT_EQ(proposal.File, Music + "/sin1000.wav");
  EXPECT_EQ(proposal.Time, "1.0");
  EXPECT_TRUE(Messages.empty());
  EXPECT_FALSE(Tone->Streamer.Playing);

  const std::string bytes = testfiles::ReadFile(Music + "/sin1000.wav");
  // One second is 44100 samples of 2 bytes, 88200 bytes, plus the 46-byte header.
  ASSERT_EQ(bytes.size(), 88246u);
  EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);

  // The same tone from a fresh oscillator started at that phase.
  ReferenceTone reference(WaveformKind::Sine, "1000", Seed);
  reference.Osc.PhaseAccumulator = StartPhase;
  // Eleven blocks hold at least the 44100 samples compared below; the rest is generated but not
  // saved. The phase check at the end relies on the saving code having run the same number of
  // whole blocks.
  const std::vector<Sample> expected = reference.Blocks(11);
  std::vector<Sample> saved(44100);
  // Copied into a vector of samples because the bytes of a string need not be aligned for reading
  // them as samples in place.
  std::memcpy(saved.data(), bytes.data() + WavHeaderBytes, saved.size() * sizeof(Sample));
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), expected.begin())) << "samples differ from the phase-continued tone";
  EXPECT_EQ(Tone->Osc.PhaseAccumulator, reference.Osc.PhaseAccumulator) << "whole blocks are generated";
}

TEST_F(ToneSaveAsTest, NextProposalKeepsTheDirectoryWithTheFreshStem) {
  ASSERT_TRUE(WriteSaveAsSettings("E:\\TONES\\X.WAV", "1.0"));
  Command(IDC_NOISE);
  SetFrequency("440.000");
  const std::string before = testfiles::ReadFile(Ini);
  // The directory comes from the stored file and the stem from the controls as they stand now:
  // noise gives "nsw" and "440.000" gives 440.
  EXPECT_EQ(SaveAs(Cancel).File, "E:\\TONES\\nsw440.wav");
  EXPECT_EQ(testfiles::ReadFile(Ini), before) << "Cancel stores nothing";
  EXPECT_TRUE(Listing(Work).empty()) << "Cancel writes nothing";
  EXPECT_FALSE(Tone->Streamer.Playing);

  const std::string tones = Root + "/tones";
  fs::create_directories(tones);
  SaveAs(Ok(tones + "/first.wav", "0.1"));
  // 0.1 s at 44100 samples a second is 4410 samples, so the file has 46 + 8820 = 8866 bytes.
  EXPECT_EQ(fs::file_size(tones + "/first.wav"), 46u + 2 * 4410);
  SetFrequency("20000.000");
  EXPECT_EQ(SaveAs(Cancel).File, tones + "/nsw20000.wav");
}

TEST_F(ToneSaveAsTest, DurationOfZeroOrLessIsRefusedAndTheDialogStaysOpen) {
  ASSERT_TRUE(WriteSaveAsSettings(Music + "/old.wav", "2"));
  const std::string before = testfiles::ReadFile(Ini);
  // Text that is no number reads as 0 and "-0.5s" as -0.5. "nan" reads as a number, but every
  // ordered comparison with it is false, so a check for "zero or less" would let it through; the
  // condition has to be that the value is greater than 0.
  for (const char* duration : {"0", "-1", "abc", "", "0.0", "-0.5s", "nan"}) {
    SCOPED_TRACE(std::string("duration \"") + duration + '"');
    Messages.clear();
    bool stillOpen = false;
    SaveAs([&](HWND dialog) {
      Ok(Music + "/zero.wav", duration)(dialog);
      // Asked before Cancel, which closes the dialog in any case and would hide whether OK had
      // done so already.
      stillOpen = IsWindow(dialog) != FALSE;
      Cancel(dialog);
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "The duration must be a number of seconds greater than 0, such as 1 or 2.5.");
    EXPECT_FALSE(fs::exists(Music + "/zero.wav"));
    EXPECT_EQ(testfiles::ReadFile(Ini), before) << "a refused OK stores nothing";
  }
  // Corrected in the same dialog, it saves.
  SaveAs([&](HWND dialog) {
    // Both calls act on the one dialog. The second works only because the refused OK left it open
    // with its fields still usable.
    Ok(Music + "/zero.wav", "0")(dialog);
    Ok(Music + "/zero.wav", "0.1")(dialog);
  });
  EXPECT_EQ(fs::file_size(Music + "/zero.wav"), 46u + 2 * 4410);
  EXPECT_EQ(ReadSaveAsTime(), "0.1");
}

TEST_F(ToneSaveAsTest, ReplacingAnExistingFileAsksAndNoKeepsItWithTheDialogOpen) {
  const std::string keep = Music + "/keep.wav";
  testfiles::WriteFile(keep, "a recording worth keeping");
  std::vector<std::string> questions;
  int answer = IDNO;
  // The reply is read through a reference each time, so changing `answer` from inside the drive
  // changes what the next question gets.
  platform::SetMessageBoxAnswerForTesting([&](const std::string& caption, const std::string& text) {
    questions.push_back(caption + "|" + text);
    return answer;
  });
  bool openAfterNo = false;
  std::string afterNo;
  SaveAs([&](HWND dialog) {
    Ok(keep, "0.1")(dialog);
    openAfterNo = IsWindow(dialog) != FALSE;
    // Read between the two answers, because the Yes that follows replaces the content.
    afterNo = testfiles::ReadFile(keep);
    answer = IDYES;
    SendMessage(dialog, WM_COMMAND, IDOK, 0);
  });
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(afterNo, "a recording worth keeping");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Qel Tone Generator|A file named \"keep.wav\" already exists in " + Music +
                              ".\n\nDo you want to replace it? Its sound will be overwritten.");
  EXPECT_EQ(fs::file_size(keep), 46u + 2 * 4410) << "Yes replaces it";

  // A name that is no file yet, or a device written in place, asks nothing.
  questions.clear();
  // The first name does not exist yet. The second does exist but is a device and not a regular
  // file, so existence alone must not trigger the question.
  SaveAs(Ok(Music + "/new.wav", "0.1"));
  SaveAs(Ok("/dev/null", "0.1"));
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(fs::exists(Music + "/new.wav"));
}

TEST(SaveAsQuestion, TheRealBoxAnswersNoToEnterAndEscWhenNoIsTheDefault) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    // Queued before the box opens and delivered by its loop. Without MB_DEFBUTTON2 the first
    // button, Yes, would be the default, and Enter would confirm the replacement.
    QTimer::singleShot(0, [key] { PressKey(key); });
    const ModalGuard guard;
    EXPECT_EQ(MessageBox(0, "Replace it?", "Qel Tone Generator", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2), IDNO);
  }
}

TEST_F(ToneSaveAsTest, RelativeNameIsTakenInTheProposedFolder) {
  // The name is joined to the folder of the proposal, here the music folder. Taken as the system
  // takes relative names, it would land in the current directory, which the listing of Work would
  // show.
  SaveAs(Ok("plain.wav", "0.1"));
  EXPECT_TRUE(fs::exists(Music + "/plain.wav"));
  EXPECT_TRUE(Listing(Work).empty()) << "nothing in the working folder";
  EXPECT_EQ(ReadSaveAsFile(), Music + "/plain.wav") << "stored whole";

  const std::string tones = Root + "/tones";
  fs::create_directories(tones + "/sub");
  ASSERT_TRUE(WriteSaveAsSettings(tones + "/x.wav", "1.0"));
  SaveAs(Ok("sub/a.wav", "0.1"));
  EXPECT_TRUE(fs::exists(tones + "/sub/a.wav"));
  EXPECT_EQ(ProposedFolder("nsw440.wav", "/m"), "/m") << "a proposal with no folder of its own";
  // A path with backslashes has no folder that can be used here, so the fallback folder is taken,
  // as for a bare file name.
  EXPECT_EQ(ProposedFolder("E:\\TONES\\nsw440.wav", "/m"), "/m");
  EXPECT_EQ(ProposedFolder("/nsw440.wav", "/m"), "/");
  // An empty name stays empty. Joined to the folder it would turn into the folder's own path and
  // no longer be seen as missing.
  EXPECT_EQ(ResolveSaveAsName("", "/m"), "");
}

TEST_F(ToneSaveAsTest, EmptyNameIsStoredAndWritesNothing) {
  ASSERT_TRUE(WriteSaveAsSettings(Root + "/old/x.wav", "1.0"));
  // Two drives are needed: OK with an empty name closes the first dialog and stores the text, the
  // save then fails, and the dialog opens again for Cancel to end.
  SaveAsEach({Ok("", "1.0"), Cancel});
  EXPECT_EQ(ReadSaveAsFile(), "");
  EXPECT_NE(testfiles::ReadFile(Ini).find("file=\n"), std::string::npos);
  EXPECT_TRUE(Listing(Work).empty());
  EXPECT_EQ(SaveAs(Cancel).File, Music + "/sin1000.wav");
}

TEST_F(ToneSaveAsTest, LongDirectoryIsUsedWhole) {
  const std::string dir = Root + "/" + std::string(80, 'l') + "/" + std::string(60, 'm');
  fs::create_directories(dir);
  SaveAs(Ok(dir + "/a.wav", "0.01"));
  EXPECT_TRUE(fs::exists(dir + "/a.wav"));
  EXPECT_EQ(SaveAs(Cancel).File, dir + "/sin1000.wav");
}

TEST_F(ToneSaveAsTest, FailedSaveNamesTheFileAndTheReasonAndLeavesNoFile) {
  const std::string plain = Work + "/plain";
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before a path is built through it.
  std::ofstream(plain) << "not a directory";
  struct Case {
    std::string Path;
    std::string Dir;
    const char* Reason;
  };
  const Case cases[] = {
      {plain + "/x.wav", Work, "A part of the folder's path is a file, not a folder."},
      {Work + "/missing/x.wav", Work, "The folder it names does not exist."},
  };
  for (const Case& c : cases) {
    Messages.clear();
    Captions.clear();
    const auto before = Listing(c.Dir);
    const std::vector<Proposal> shown = SaveAsEach({Ok(c.Path, "1.0"), Cancel});
    ASSERT_EQ(Messages.size(), 1u) << c.Path;
    EXPECT_EQ(Messages[0], "The tone could not be saved as " + c.Path + ".\n\n" + c.Reason);
    EXPECT_EQ(Captions[0], "Qel Tone Generator");
    EXPECT_EQ(Listing(c.Dir), before);
    // The settings are written when the dialog accepts OK, before the save is tried, so a failed
    // save does not undo them.
    EXPECT_EQ(ReadSaveAsFile(), c.Path) << "stored all the same";
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].File, c.Path) << "asked again with the name as typed";
  }
}

TEST_F(ToneSaveAsTest, FailedSaveAsksAgainWithTheNameAsTypedInTheSameFolder) {
  // The first OK fails for want of the folder "later". The second drive creates it and confirms
  // the text unchanged, so success depends on where the relative name is resolved.
  const std::vector<Proposal> shown = SaveAsEach({Ok("later/x.wav", "0.1"), [&](HWND dialog) {
                                                    fs::create_directories(Music + "/later");
                                                    SendMessage(dialog, WM_COMMAND, IDOK, 0);
                                                  }});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].File, "later/x.wav");
  EXPECT_EQ(shown[1].Time, "0.1");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "The tone could not be saved as " + Music + "/later/x.wav.\n\nThe folder it names does not exist.");
  // After the first OK the stored file lies in Music/later. Resolving "later/x.wav" against that
  // folder would give Music/later/later/x.wav, which does not exist.
  EXPECT_TRUE(fs::exists(Music + "/later/x.wav")) << "taken in the first dialog's folder, not the stored one's";
}

TEST(SaveFailureText, NamesTheFileOnceAndGivesTheReasonInWords) {
  // The path inside the error text is dropped, so the message names it once. A known cause such as
  // EACCES gets its own wording, another cause keeps the system's text, and a reason without a
  // path prefix is given a capital letter and a full stop.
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
  const std::string small = Root + "/small";
  fs::create_directories(small);
  // Mounting needs privileges a normal user lacks, so the test is skipped where it is refused and
  // does not count as failed.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  SaveAsEach({Ok(small + "/big.wav", "2.0"), Cancel});   // 176446 bytes on a 64 KiB disk
  // Listed while the small disk is still mounted, since its files vanish with it. Unmounting comes
  // before the assertions, so that one returning early does not leave the mount behind.
  const std::vector<std::string> left = Listing(small);
  umount(small.c_str());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], "The tone could not be saved as " + small + "/big.wav.\n\nThe disk is full.");
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
