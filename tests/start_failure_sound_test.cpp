// Start with a real sound server: a Start that plays shows nothing; with no
// output chosen, or with an output that went away after set-up, it says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gui/wave_out.h"
#include "res/resource_ids.h"
#include "tests/support/sound_recorder.h"
#include "tests/support/tone_dialog_fixture.h"

namespace {

// Presses Start in the real dialog and checks both whether the streamer plays and which messages
// were shown. Each test first arranges the output, through the stored device row or by loading and
// unloading a null sink, and then opens the dialog. Without PULSE_SERVER the tests are skipped
// before the dialog fixture is set up.
class StartFailureSoundTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "the test command starts the sound server";
    ToneDialogTest::SetUp();
  }

  // Selects row after row and compares the text shown. The matching row is left selected, and the
  // removal test depends on that when it presses Start.
  int RowNamed(const std::string& name) {
    for (int row = 0; row < Tone->DeviceList->GetCount(); ++row) {
      SendMessage(Control(IDC_DEVICE), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
      if (Text(IDC_DEVICE) == name) return row;
    }
    return -1;
  }
};

TEST_F(StartFailureSoundTest, AStartThatPlaysShowsNothingAndOneWithNoOutputChosenSaysSo) {
  Open();
  ASSERT_GE(Tone->DeviceList->GetSelIndex(), 0);
  Click(IDC_START);
  EXPECT_TRUE(Tone->Streamer.Playing);
  EXPECT_TRUE(Messages.empty());
  Click(IDC_STOP);
  Close();

  WriteSettings("device=-1\n");
  Open();
  ASSERT_EQ(Tone->DeviceList->GetSelIndex(), -1);
  Click(IDC_START);
  EXPECT_FALSE(Tone->Streamer.Playing);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("No sound output is chosen."), std::string::npos) << Messages[0];
}

TEST_F(StartFailureSoundTest, AnOutputRemovedAfterSetUpCouldNotBeOpened) {
  const int module = soundtest::LoadModule(
      {"module-null-sink", "sink_name=going_sink", "sink_properties=device.description=Going-Sink"});
  ASSERT_GE(module, 0);
  platform::ProcessMessages(500);  // the device list follows the server
  Open();
  const int row = RowNamed("Going-Sink");
  // Unloaded before the row is checked, so that a failed check does not leave the sink on the
  // server.
  soundtest::UnloadModule(module);
  ASSERT_GE(row, 0) << "the new sink is not in the list";
  platform::ProcessMessages(500);
  Click(IDC_START);
  EXPECT_FALSE(Tone->Streamer.Playing);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].find("The sound output \"Going-Sink\" could not be opened."), std::string::npos)
      << Messages[0];
}

}  // namespace
