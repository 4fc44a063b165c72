// Private-profile files and the settings paths, on real files in a
// temporary settings directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <grp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/profile.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Points the settings and runtime directories into a temporary folder, so that the profile
// functions under test work on real files without touching the user's. The qeltone settings
// directory does not exist until Put or a first write makes it.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-profile");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME");
    fs::create_directory(Root + "/run");
    // The mode is set explicitly because create_directory leaves it to the umask, and the XDG
    // rules ask for 0700 on a runtime directory.
    chmod((Root + "/run").c_str(), 0700);
    Folder.Point("XDG_RUNTIME_DIR", "run");
    Ini = Root + "/qeltone/tone.ini";
  }
  // Names in the settings directory once every writer, and any child it
  // left to finish its last step, is done.
  std::vector<std::string> SettledNames(const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    // Polls for about a second at most and returns the last names seen even when they never match,
    // so that the caller's comparison shows what was left over. `expected` must be sorted.
    for (int i = 0; i < 100; ++i) {
      names.clear();
      for (const auto& entry : fs::directory_iterator(Root + "/qeltone")) names.push_back(entry.path().filename());
      std::sort(names.begin(), names.end());
      if (names == expected) break;
      usleep(10000);
    }
    return names;
  }

  std::string Get(const char* section, const char* key, const char* def = "DEF", DWORD size = 64) {
    // Filled with 'x' so that the check for '\0' below proves the call wrote the terminator
    // itself. `size` counts the terminator, the returned length does not.
    std::string buffer(size, 'x');
    DWORD n = GetPrivateProfileString(section, key, def, buffer.data(), size, "tone.ini");
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
  }
  void Put(const std::string& contents) {
    fs::create_directories(Root + "/qeltone");
    testfiles::WriteFile(Ini, contents);
  }
  std::string Contents() { return testfiles::ReadFile(Ini); }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  std::string Ini;
};

TEST_F(ProfileTest, MissingFileGivesDefaultAndFirstWriteCreatesEverything) {
  EXPECT_EQ(Get("tone", "frequency", "1000"), "1000");
  // Reading must leave no trace; the directory comes only with the first write.
  EXPECT_FALSE(fs::exists(Root + "/qeltone"));
  EXPECT_TRUE(WritePrivateProfileString("tone", "frequency", "440", "tone.ini"));
  EXPECT_EQ(Contents(), "[tone]\nfrequency=440\n");
  EXPECT_EQ(Get("TONE", "Frequency"), "440");
  EXPECT_EQ(Get("tone", "device", "0"), "0");
  EXPECT_EQ(Get("saveas", "frequency", "none"), "none");
}

TEST_F(ProfileTest, ValuesAreReadAsStored) {
  // Spaces around key and value are dropped, and the value runs from the first '=' to the end of
  // the line, so expr gives a=b.
  Put("; comment\r\n[Tone]\r\n  Frequency =  12.5 \r\nempty=\r\nexpr=a=b\r\n#device=3\r\n[other]\r\nx=1");
  EXPECT_EQ(Get("tone", "frequency"), "12.5");
  EXPECT_EQ(Get("tone", "empty"), "");            // present but empty: not the default
  EXPECT_EQ(Get("tone", "expr"), "a=b");
  EXPECT_EQ(Get("tone", "device"), "DEF");        // commented out
  EXPECT_EQ(Get("other", "x"), "1");              // last line without a line break
  EXPECT_EQ(Get("tone", "frequency", "", 3), "12");  // cut to size - 1
  // There is room for the terminator alone, so the result is empty.
  EXPECT_EQ(Get("tone", "frequency", "", 1), "");
}

TEST_F(ProfileTest, WritesKeepEveryForeignLineByteForByte) {
  const std::string before =
      "; kept comment\n\n[other]\nfrequency=9\n\n[tone]\r\n# note\r\nfrequency=1\r\nkeep = me \r\n\r\n[last]\ny=2";
  Put(before);
  // The key is found whatever its case and replaced in place: the line takes the caller's spelling
  // but keeps its \r\n, and the section header is left as it was.
  ASSERT_TRUE(WritePrivateProfileString("TONE", "FREQUENCY", "440", "tone.ini"));
  // A new key goes after the section's last line that is not blank, here before the \r\n that
  // separates it from [last].
  ASSERT_TRUE(WritePrivateProfileString("tone", "device", "-1", "tone.ini"));
  // A new section goes to the end. The unfinished line y=2 is first given its line feed, then a
  // blank line follows.
  ASSERT_TRUE(WritePrivateProfileString("saveas", "time", "2.5", "tone.ini"));
  EXPECT_EQ(Contents(),
            "; kept comment\n\n[other]\nfrequency=9\n\n[tone]\r\n# note\r\nFREQUENCY=440\r\nkeep = me \r\n"
            "device=-1\n\r\n[last]\ny=2\n\n[saveas]\ntime=2.5\n");
  EXPECT_EQ(Get("other", "frequency"), "9");
  EXPECT_EQ(Get("tone", "frequency"), "440");
}

TEST_F(ProfileTest, LineBreakInValueIsRefusedAndFileUnchanged) {
  Put("[tone]\nfrequency=1\n");
  // Written as it stands, this value would put a second line in the file, and waveform=noise would
  // be read back as a setting.
  EXPECT_FALSE(WritePrivateProfileString("tone", "frequency", "2\nwaveform=noise", "tone.ini"));
  EXPECT_FALSE(WritePrivateProfileString("tone", "frequency", "2\r", "tone.ini"));
  EXPECT_FALSE(WritePrivateProfileString("tone", "a\nb", "2", "tone.ini"));
  EXPECT_EQ(Contents(), "[tone]\nfrequency=1\n");
}

TEST_F(ProfileTest, UnreadableFilesGiveDefaultsAndAreNotOverwritten) {
  std::string binary;
  // 7919 is odd, so any 256 bytes in a row hold each byte value once, zero bytes and line breaks
  // included, and the contents are the same on each run.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  // The key at the top is well formed, so the default can only come from the file's size.
  const std::string huge = "[tone]\nfrequency=5\n" + std::string(5 << 20, ';');
  struct Case {
    const char* Name;
    std::string Contents;
    const char* Expected;
  } cases[] = {
      {"binary", binary, "DEF"},
      {"truncated mid-line", "[tone]\nfreq", "DEF"},
      {"truncated header", "[to", "DEF"},
      {"nul inside value", std::string("[tone]\nfrequency=12\0" "34\n", 20), "12"},
      {"huge", huge, "DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.Contents);
    EXPECT_EQ(Get("tone", "frequency"), c.Expected);
  }
  // Too large to be ours: a write must not replace it with a cut copy.
  Put(huge);
  EXPECT_FALSE(WritePrivateProfileString("tone", "frequency", "7", "tone.ini"));
  EXPECT_EQ(fs::file_size(Ini), huge.size());
  // A directory where the file should be.
  fs::remove(Ini);
  fs::create_directory(Ini);
  EXPECT_EQ(Get("tone", "frequency"), "DEF");
  EXPECT_FALSE(WritePrivateProfileString("tone", "frequency", "7", "tone.ini"));
}

TEST_F(ProfileTest, WriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  Put("[tone]\nfrequency=1\n");
  // 0640 is neither 0644 nor 0600, the modes a new file commonly gets, so finding it again shows
  // that it was carried over.
  chmod(Ini.c_str(), 0640);
  ASSERT_TRUE(WritePrivateProfileString("tone", "frequency", "2", "tone.ini"));
  struct stat st {};
  ASSERT_EQ(stat(Ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing beside it, not even the lock, which lies in the runtime directory.
  for (const auto& entry : fs::directory_iterator(Root + "/qeltone"))
    EXPECT_EQ(entry.path().filename(), "tone.ini") << entry.path();
  EXPECT_TRUE(fs::exists(ProfileLockPath("tone.ini")));
  EXPECT_EQ(fs::path(ProfileLockPath("tone.ini")).parent_path(), Root + "/run/qeltone");
}

TEST_F(ProfileTest, PathWithSlashIsUsedAsGiven) {
  std::string other = Root + "/elsewhere.ini";
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", other.c_str()));
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileString("S", "K", "", buffer, sizeof buffer, other.c_str()), 1u);
  EXPECT_STREQ(buffer, "v");
  EXPECT_FALSE(fs::exists(Ini));
}

// Built up piece by piece: GCC 12 warns falsely (-Wrestrict) on "k" + ... at -O2.
std::string KeyName(int writer, int round) {
  // The underscore keeps the pairs apart: without it, writer 1 in round 12 and writer 11 in round
  // 2 would share a key.
  std::string key = "k";
  key += std::to_string(writer);
  key += '_';
  key += std::to_string(round);
  return key;
}

TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
  constexpr int Writers = 4, Rounds = 40;
  pid_t children[Writers];
  for (int w = 0; w < Writers; ++w) {
    // Each write replaces the whole file with a changed copy, so two writers that overlapped
    // without the lock would drop each other's keys. Two writers share each section.
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      bool ok = true;
      for (int r = 0; r < Rounds; ++r) {
        const std::string key = KeyName(w, r);
        // The call stands before `&& ok`, so the remaining keys are still written after one
        // failure.
        ok = WritePrivateProfileString(w % 2 ? "tone" : "saveas", key.c_str(), std::to_string(r).c_str(),
                                       "tone.ini") && ok;
      }
      // _exit skips the destructors and the test framework's ending, which in a child would remove
      // the folder the parent still uses.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < Writers; ++w)
    for (int r = 0; r < Rounds; ++r) {
      const std::string key = KeyName(w, r);
      EXPECT_EQ(Get(w % 2 ? "tone" : "saveas", key.c_str()), std::to_string(r)) << key;
    }
}

// Runs `body` in a child process that an alarm ends; true when it exited 0.
template <typename Body>
bool InChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    // SIGALRM ends a child that hangs after 30 seconds. It then has not exited normally, so the
    // result is false instead of a test that never returns.
    alarm(30);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(ProfileTest, AWriteEndsWhileAnotherProcessHoldsTheLockAndStillReplacesTheFile) {
  Put("[tone]\nfrequency=1\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(ProfileLockPath("tone.ini").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    // The byte is sent only once the lock is held. The parent's read waits for it, so the write
    // under test cannot get in first.
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // Holds the lock until the parent kills it; the kernel then releases the lock with the
    // process.
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(InChild([] { return WritePrivateProfileString("tone", "frequency", "2", "tone.ini") != FALSE; }))
      << "the write hung or failed while the lock was held";
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(Contents(), "[tone]\nfrequency=2\n");
  EXPECT_EQ(SettledNames({"tone.ini"}), std::vector<std::string>{"tone.ini"});
}

TEST_F(ProfileTest, AWriterKilledAtAnyMomentLeavesAWholeFileAndNothingBesideIt) {
  Put("; mine\n[tone]\nfrequency=0\n");
  unsigned seed = 12345;
  for (int round = 0; round < 60; ++round) {
    const pid_t writer = fork();
    if (writer == 0) {
      // Never returns: the child writes until it is killed, at whatever step it has reached.
      for (int i = 0;; ++i) WritePrivateProfileString("tone", "frequency", std::to_string(i % 1000).c_str(), "tone.ini");
    }
    seed = seed * 1103515245u + 12345u;
    // Waits between 1000 and 20999 microseconds, so that the kill falls on different moments. The
    // low bits of such a generator repeat quickly, hence the shift by 8.
    usleep(1000 + (seed >> 8) % 20000);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_EQ(SettledNames({"tone.ini"}), std::vector<std::string>{"tone.ini"}) << "round " << round;
    const std::string contents = Contents();
    // rfind with position 0 matches only at the start: the comment and the section must survive,
    // and only the digits may differ.
    EXPECT_EQ(contents.rfind("; mine\n[tone]\nfrequency=", 0), 0u) << contents;
    EXPECT_EQ(contents.back(), '\n') << contents;
  }
}

// Root may write anything: the writer runs as nobody, as a user would.
TEST_F(ProfileTest, AReadOnlyFileIsNotRewritten) {
  constexpr uid_t Nobody = 65534;
  Put("[tone]\nfrequency=1\n");
  // With both directories open to everyone, nobody could put a new file in place of the old one,
  // so a refusal must come from the file's own mode.
  for (const std::string& dir : {Root, Root + "/qeltone"}) chmod(dir.c_str(), 0777);
  ASSERT_EQ(chown(Ini.c_str(), Nobody, Nobody), 0);
  chmod(Ini.c_str(), 0444);
  fs::create_directory(Root + "/run-nobody");
  ASSERT_EQ(chown((Root + "/run-nobody").c_str(), Nobody, Nobody), 0);
  chmod((Root + "/run-nobody").c_str(), 0700);
  // The runtime directory from SetUp has mode 0700 and belongs to the user running the test, so
  // nobody needs one of its own for the lock.
  setenv("XDG_RUNTIME_DIR", (Root + "/run-nobody").c_str(), 1);
  auto writeAsNobody = [] {
    return InChild([] {
      // The order matters: after setuid the process may no longer change its groups. It happens in
      // a child because the test itself still needs root.
      if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) return false;
      return WritePrivateProfileString("tone", "frequency", "2", "tone.ini") != FALSE;
    });
  };
  EXPECT_FALSE(writeAsNobody()) << "a read-only settings file was rewritten";
  EXPECT_EQ(Contents(), "[tone]\nfrequency=1\n");
  chmod(Ini.c_str(), 0644);
  // The same writer succeeds once the mode allows it, which shows that the refusal above was not
  // caused by the change of user.
  EXPECT_TRUE(writeAsNobody());
  EXPECT_EQ(Contents(), "[tone]\nfrequency=2\n");
  EXPECT_EQ(SettledNames({"tone.ini"}), std::vector<std::string>{"tone.ini"});
}

TEST(PathsTest, FollowTheBaseDirectoryRules) {
  // Copied into a string because the setenv below may invalidate the pointer that getenv returns.
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  // The slash that ends /cfg/ is not doubled.
  EXPECT_EQ(SettingsDirectory(), "/cfg/qeltone");
  EXPECT_EQ(InstallDirectory(), "/data/qeltone");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);   // relative values are ignored
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(SettingsDirectory(), "/home/someone/.config/qeltone");
  EXPECT_EQ(InstallDirectory(), "/home/someone/.local/share/qeltone");
  setenv("HOME", savedHome.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // Holds only while the test binary is called profile_test.
  EXPECT_EQ(fs::path(ProgramPath()).filename(), "profile_test");
}

}  // namespace
