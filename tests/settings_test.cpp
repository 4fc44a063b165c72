// The settings file's readers and writers on a real tone.ini.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Checks the settings functions against the raw text of the file, so that both the values and the
// stored layout are pinned down. The fixture makes a folder for each test, points XDG_CONFIG_HOME
// at it and works out the file's path. A test then puts text there and calls the readers, or calls
// the writers and compares the contents or reads the values back. The failure cases do this in a
// forked child, whose standard error and exit code carry the outcome back.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-settings");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME");
    // Only the folder is made. The file itself stays absent, which is the state the first-run test
    // needs.
    fs::create_directories(Root + "/qeltone");
    Ini = Root + "/qeltone/tone.ini";
  }

  // Bypasses the writers, so a case can hold text they would not produce, such as a 40-digit
  // frequency.
  void Put(const std::string& contents) { testfiles::WriteFile(Ini, contents); }
  std::string Contents() { return testfiles::ReadFile(Ini); }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  std::string Ini;
};

TEST_F(SettingsTest, FirstRunGivesTheDefaults) {
  EXPECT_EQ(ReadFrequencySetting(), "1000");
  EXPECT_EQ(ReadDeviceSetting(), 0);
  EXPECT_EQ(ReadWaveformSetting(), WaveformKind::Sine);
  EXPECT_EQ(ReadSaveAsFile(), "");
  EXPECT_EQ(ReadSaveAsTime(), "1.0");
}

TEST_F(SettingsTest, DeviceIsReadAsA16BitRowIndex) {
  // The number is cut to its low 16 bits and read as signed: 65535 gives -1, 65536 gives 0 and
  // 32768 gives -32768. Cutting alone would turn 99999999999 into -6145; the expected -1 needs the
  // value held at a limit with all low bits set first. In "- 3" the space ends the number before a
  // digit.
  struct Case {
    const char* Value;
    int Row;
  } cases[] = {{"-1", -1},     {"1abc", 1},     {"", 0},         {"abc", 0},     {"  +7", 7},
               {"65535", -1},  {"65536", 0},    {"32768", -32768}, {"- 3", 0},   {"99999999999", -1}};
  for (const Case& c : cases) {
    Put(std::string("[tone]\ndevice=") + c.Value + "\n");
    EXPECT_EQ(ReadDeviceSetting(), c.Row) << '"' << c.Value << '"';
  }
}

TEST_F(SettingsTest, WaveformNamesIgnoreCaseAndUnknownGivesNone) {
  // An empty waveform gives no kind, whereas a missing file gives Sine. "sin" shows that a prefix
  // of a name is not enough.
  struct Case {
    const char* Value;
    std::optional<WaveformKind> Kind;
  } cases[] = {{"SQUARE", WaveformKind::Square}, {"Noise", WaveformKind::Noise},
               {"sawtooth", WaveformKind::Sawtooth}, {"", std::nullopt}, {"sin", std::nullopt}};
  for (const Case& c : cases) {
    Put(std::string("[tone]\nwaveform=") + c.Value + "\n");
    EXPECT_EQ(ReadWaveformSetting(), c.Kind) << '"' << c.Value << '"';
  }
}

TEST_F(SettingsTest, FrequencyIsReadAsStoredUpTo30Characters) {
  Put("[tone]\nfrequency=\n");
  EXPECT_EQ(ReadFrequencySetting(), "");   // present but empty: not "1000"
  // WriteToneSettings cuts at 16 bytes, so a value this long can only come from text put there
  // directly.
  Put("[tone]\nfrequency=" + std::string(40, '7') + "\n");
  EXPECT_EQ(ReadFrequencySetting(), std::string(30, '7'));
}

TEST_F(SettingsTest, ToneSectionIsWrittenInOrderAndReadBack) {
  Put("; mine\n[tone]\nwaveform=SQUARE\n");
  ASSERT_TRUE(WriteToneSettings("12345678901234567890", -1, WaveformKind::Triangle));
  // The comment line and the section stay, waveform is replaced where it stood, and the two new
  // keys follow it. The 20 digits are cut to 16.
  EXPECT_EQ(Contents(), "; mine\n[tone]\nwaveform=triangle\nfrequency=1234567890123456\ndevice=-1\n");
  EXPECT_EQ(ReadFrequencySetting(), "1234567890123456");
  EXPECT_EQ(ReadDeviceSetting(), -1);
  EXPECT_EQ(ReadWaveformSetting(), WaveformKind::Triangle);

  ASSERT_TRUE(WriteToneSettings("440.000", 2, static_cast<WaveformKind>(9)));
  EXPECT_EQ(ReadDeviceSetting(), 2);
  EXPECT_EQ(ReadWaveformSetting(), std::nullopt);   // written as an empty value
  EXPECT_NE(Contents().find("waveform=\n"), std::string::npos);

  ASSERT_TRUE(WriteToneSettings("500", std::nullopt, WaveformKind::Sine));
  EXPECT_EQ(ReadDeviceSetting(), 2) << "no row leaves the stored device";
  EXPECT_EQ(ReadFrequencySetting(), "500");
}

// A file as every earlier version wrote it: each value reads as it is,
// and the same values written again leave it byte for byte.
TEST_F(SettingsTest, AStoredFileReadsBackAndIsRewrittenUnchanged) {
  // The frequency has 15 characters, below the writer's limit of 16, so writing it again loses
  // nothing.
  const std::string stored =
      "[tone]\nfrequency=1234.5678901234\ndevice=3\nwaveform=sawtooth\n"
      "[saveas]\nfile=/home/u/Music/saw1234.wav\ntime=2.5\n";
  Put(stored);
  EXPECT_EQ(ReadFrequencySetting(), "1234.5678901234");
  EXPECT_EQ(ReadDeviceSetting(), 3);
  EXPECT_EQ(ReadWaveformSetting(), WaveformKind::Sawtooth);
  EXPECT_EQ(ReadSaveAsFile(), "/home/u/Music/saw1234.wav");
  EXPECT_EQ(ReadSaveAsTime(), "2.5");
  ASSERT_TRUE(WriteToneSettings(ReadFrequencySetting(), ReadDeviceSetting(), *ReadWaveformSetting()));
  ASSERT_TRUE(WriteSaveAsSettings(ReadSaveAsFile(), ReadSaveAsTime()));
  EXPECT_EQ(Contents(), stored);
}

TEST_F(SettingsTest, SaveAsKeepsLongPathsWholeAndCutsTheTime) {
  std::string longPath = "/tmp/" + std::string(200, 'd') + "/" + std::string(200, 'f') + ".wav";
  // The path's 410 characters are kept, while the time is cut to 18 characters.
  ASSERT_TRUE(WriteSaveAsSettings(longPath, "1234567890.12345678901"));
  EXPECT_EQ(ReadSaveAsFile(), longPath);
  EXPECT_EQ(ReadSaveAsTime(), "1234567890.1234567");
  // PATH_MAX includes the terminating null, so the longest path kept is one character shorter.
  std::string tooLong(PATH_MAX + 10, 'p');
  ASSERT_TRUE(WriteSaveAsSettings(tooLong, "abc"));
  EXPECT_EQ(ReadSaveAsFile(), std::string(PATH_MAX - 1, 'p'));
  EXPECT_EQ(ReadSaveAsTime(), "abc");
  ASSERT_TRUE(WriteSaveAsSettings("", ""));
  EXPECT_EQ(ReadSaveAsFile(), "");
  EXPECT_EQ(ReadSaveAsTime(), "");
}

TEST_F(SettingsTest, FrequencyIsCutAtACharacterAndTextThatIsNotUtf8IsKeptAsItIs) {
  // The limit is 16 bytes. In valid UTF-8 a character that would cross it is dropped whole, so 15
  // digits and a two-byte character leave 15 bytes. Other text is cut at the byte: the last case
  // goes from 18 bytes to 16.
  struct Case {
    std::string Box;
    std::string Stored;
  } cases[] = {
      {"123456789012345\xc3\xa9xyz", "123456789012345"},               // é would end at byte 17
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", std::string(8, ' ')},   // 8 of 9
      {"12345678901234\xe2\x82\xac", "12345678901234"},                // a 3-byte character
      {"123456789012345\xc3", "123456789012345\xc3"},                  // left so by an older version
      {"1234567890\xff\xfe" "abcdef", "1234567890\xff\xfe" "abcd"},
  };
  // Replaces the filler in the table with eight whole two-byte characters, exactly 16 bytes.
  cases[1].Stored = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteToneSettings(c.Box, 0, WaveformKind::Sine));
    EXPECT_EQ(ReadFrequencySetting(), c.Stored);
    // Read back and written again, it does not change any further.
    ASSERT_TRUE(WriteToneSettings(ReadFrequencySetting(), 0, WaveformKind::Sine));
    EXPECT_EQ(ReadFrequencySetting(), c.Stored);
  }
}

// A whole run's use of the settings, in a child process of its own (so
// that what it has reported is fresh), as nobody when `asNobody` (root may
// read and write anything): what it printed on standard error, and whether
// its writes went through.
struct SettingsRun {
  std::string Printed;
  // True when at least one of the two writes succeeded, so false means that both failed.
  bool Written = false;
};
SettingsRun RunOnSettings(bool asNobody) {
  // Capturing starts before the fork, so the child inherits the redirected standard error.
  testing::internal::CaptureStderr();
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t Nobody = 65534;
    // The groups must go before the user: after setuid the process no longer has the right to
    // change them.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(3);
    const bool defaults = ReadFrequencySetting() == "1000" && ReadDeviceSetting() == 0 &&
                          ReadWaveformSetting() == WaveformKind::Sine && ReadSaveAsTime() == "1.0";
    // The single | makes both writes run; || would skip the second once the first had succeeded.
    const bool written = WriteSaveAsSettings("/x/a.wav", "2") | WriteToneSettings("440", 1, WaveformKind::Square);
    // One more use after the failed writes, to show that the report is not repeated.
    ReadSaveAsFile();
    // The child leaves through _exit, so it does not run the test program's own exit handling a
    // second time.
    _exit(!defaults ? 4 : written ? 1 : 0);
  }
  // -1 does not count as a normal exit, so a failed fork or wait fails the check below.
  int status = -1;
  waitpid(child, &status, 0);
  SettingsRun run{testing::internal::GetCapturedStderr()};
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the defaults read; status " << status;
  run.Written = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return run;
}

TEST_F(SettingsTest, AFileThatCannotBeUsedIsReportedOnceAndLeftAsItWas) {
  const std::string big(5 << 20, ';');
  struct Case {
    const char* Name;
    std::function<void()> Make;
    std::function<bool()> Unchanged;
    // Set for the two permission cases only; the others must fail for root as well.
    bool AsNobody;
    std::string Reason;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(Ini); }, [&] { return fs::is_directory(Ini); }, false,
       "cannot read " + Ini + ": it is a folder, not a file"},
      {"a FIFO", [&] { mkfifo(Ini.c_str(), 0600); }, [&] { return fs::is_fifo(Ini); }, false,
       "cannot read " + Ini + ": it is not a regular file"},
      {"too large", [&] { Put(big); }, [&] { return fs::file_size(Ini) == big.size(); }, false,
       "cannot read " + Ini + ": it is too large for a settings file"},
      {"not readable", [&] { Put("[tone]\nfrequency=5\n"); chmod(Ini.c_str(), 0200); },
       [&] { return Contents() == "[tone]\nfrequency=5\n"; }, true, "cannot read " + Ini + ": Permission denied"},
      {"in a read-only folder", [&] { chmod((Root + "/qeltone").c_str(), 0555); },
       [&] { return !fs::exists(Ini); }, true, "cannot write " + Ini + ": Permission denied"},
  };
  // The child running as nobody has to pass through this folder to reach the file.
  chmod(Root.c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The previous case may have left a folder here, hence remove_all.
    fs::remove_all(Ini);
    // Open to everyone, so that a case fails only for what its own Make sets up.
    chmod((Root + "/qeltone").c_str(), 0777);
    c.Make();
    const SettingsRun run = RunOnSettings(c.AsNobody);
    // The whole output is compared, so a second report from any of the child's reads or writes
    // would fail.
    EXPECT_EQ(run.Printed, "qeltoner: the settings are not kept: " + c.Reason + "\n");
    EXPECT_FALSE(run.Written);
    EXPECT_TRUE(c.Unchanged());
  }
  chmod((Root + "/qeltone").c_str(), 0755);
  fs::remove_all(Ini);
  // The same run with nothing in the way, which shows that the failures above come from the cases
  // themselves.
  const SettingsRun fine = RunOnSettings(false);
  EXPECT_EQ(fine.Printed, "") << "a missing file is no problem";
  EXPECT_TRUE(fine.Written);
}

}  // namespace
