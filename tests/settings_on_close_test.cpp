// The tone dialog's close when the settings file cannot be written: the
// window still closes, the user is told once on standard error and by
// nothing else, and the file keeps what it held.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tone_dialog_fixture.h"

namespace fs = std::filesystem;

namespace {

// A small tmpfs over a folder for the length of a test; nothing when this
// process may not mount one (not root, or in a container that forbids it).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : Folder(folder) {
    fs::create_directories(folder);
    Mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (Mounted) umount2(Folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes every free block, so that the next write fails.
  void Fill() const {
    std::FILE* filler = std::fopen((Folder + "/filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  bool MakeReadOnly() const {
    return mount("tmpfs", Folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  }

  std::string Folder;
  bool Mounted = false;
};

class SettingsOnCloseTest : public ToneDialogTest {};

TEST_F(SettingsOnCloseTest, AWriteThatFailsIsSaidOnceAndLosesNothingElse) {
  const std::string settingsDir = Root + "/config/qeltone";
  const std::string stored =
      "[tone]\nfrequency=500\ndevice=-1\nwaveform=square\n[saveas]\nfile=/home/u/Music/sqr500.wav\ntime=2\n";
  enum class FaultKind { FullDisk, ReadOnlyDisk, FileForFolder };
  struct Case {
    const char* Name;
    FaultKind Fault;
    std::string Reason;
  } cases[] = {
      {"a full disk", FaultKind::FullDisk, "cannot write " + Ini + ": " + std::strerror(ENOSPC)},
      {"a disk that turned read-only", FaultKind::ReadOnlyDisk, "cannot write " + Ini + ": " + std::strerror(EROFS)},
      // Needs no mount: another program put a file where the folder was.
      {"a file in the folder's place", FaultKind::FileForFolder, settingsDir + " is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(settingsDir);
    std::optional<SmallDisk> disk;
    if (c.Fault != FaultKind::FileForFolder) {
      disk.emplace(settingsDir);
      if (!disk->Mounted) {
        std::printf("[  NOTE    ] %s: passed over, no tmpfs can be mounted here\n", c.Name);
        continue;
      }
    }
    fs::create_directories(settingsDir);
    testfiles::WriteFile(Ini, stored);
    testing::internal::CaptureStderr();
    Open();
    // The dialog has read the file; now it cannot be written.
    switch (c.Fault) {
      case FaultKind::FullDisk: disk->Fill(); break;
      case FaultKind::ReadOnlyDisk: ASSERT_TRUE(disk->MakeReadOnly()); break;
      case FaultKind::FileForFolder:
        fs::remove_all(settingsDir);
        testfiles::WriteFile(settingsDir, "not a folder");
        break;
    }
    Tone->FrequencyEdit->SetText("440");
    Click(IDC_TRIANGLE);
    Click(IDC_EXIT);
    platform::ProcessMessages(50);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsWindow(FrameHandle)) << "the window closes all the same";
    EXPECT_EQ(printed, "qeltoner: the settings are not kept: " + c.Reason + "\n");
    EXPECT_TRUE(Messages.empty()) << "no message box: " << Messages.front();
    if (c.Fault != FaultKind::FileForFolder) {
      EXPECT_EQ(Settings(), stored);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(settingsDir)) names.push_back(entry.path().filename());
      std::sort(names.begin(), names.end());
      const std::vector<std::string> kept = c.Fault == FaultKind::FullDisk ? std::vector<std::string>{"filler", "tone.ini"}
                                                                        : std::vector<std::string>{"tone.ini"};
      EXPECT_EQ(names, kept) << "nothing left beside the file";
    }
    Close();
    Messages.clear();
  }
}

}  // namespace
