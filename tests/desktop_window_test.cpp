// The window on the desktop: dialogs and message boxes stay on the screen
// wherever the tone dialog stands, and the windows carry the program's icon.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/window.h"
#include "res/resource_ids.h"
#include "tests/support/tone_dialog_fixture.h"

namespace {

class DesktopWindowTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    setenv("PULSE_SERVER", "unix:/nonexistent/qeltone-no-server", 1);
    ToneDialogTest::SetUp();
  }

  // The frame's outer corner at one corner of the screen's available area.
  void PutFrameAt(bool right, bool bottom) {
    QWidget* window = platform::WidgetOf(FrameHandle);
    ASSERT_NE(window, nullptr);
    const QRect room = window->screen()->availableGeometry();
    const QSize outer = window->frameGeometry().size();
    window->move(right ? room.right() + 1 - outer.width() : room.left(),
                 bottom ? room.bottom() + 1 - outer.height() : room.top());
    platform::ProcessMessages();
  }

  // Runs `open` and, once a modal window is up (however long it takes to
  // come), hands its outer rectangle to the test and ends it with `close`.
  // One still open after 10 s is closed, so that the test fails instead of
  // hanging.
  static QRect ModalRect(const std::function<void()>& open, const std::function<void(QWidget*)>& close) {
    QRect seen;
    QTimer poll;  // runs inside the modal window's own loop
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      poll.stop();
      seen = modal->frameGeometry();
      close(modal);
    });
    poll.start(5);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      ADD_FAILURE() << "the modal window was still open after 10 s";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    guard.start(10000);
    open();
    return seen;
  }
};

TEST_F(DesktopWindowTest, SaveToneDialogAndMessageBoxesLieInsideTheScreenFromEveryCorner) {
  platform::SetMessageBoxObserverForTesting({});  // real boxes here
  Open();
  QWidget* window = platform::WidgetOf(FrameHandle);
  const QRect room = window->screen()->availableGeometry();
  for (const bool right : {false, true}) {
    for (const bool bottom : {false, true}) {
      SCOPED_TRACE(std::string(bottom ? "bottom " : "top ") + (right ? "right" : "left"));
      PutFrameAt(right, bottom);
      const QRect saveAs = ModalRect(
          [&] { Tone->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SAVE_AS, BN_CLICKED), 0); },
          [](QWidget* modal) { SendMessage(platform::HandleOf(modal), WM_COMMAND, IDCANCEL, 0); });
      ASSERT_FALSE(saveAs.isEmpty()) << "the Save Tone dialog did not open";
      EXPECT_TRUE(room.contains(saveAs)) << "Save Tone dialog at " << saveAs.x() << "," << saveAs.y() << " "
                                         << saveAs.width() << "x" << saveAs.height();
      const QRect box = ModalRect(
          [&] {
            MessageBox(Tone->HWindow, "A message long enough to be wider than the tone dialog itself, surely.",
                       "Qel Tone Generator", MB_OK | MB_ICONERROR);
          },
          [](QWidget* modal) {
            if (auto* b = qobject_cast<QMessageBox*>(modal)) b->accept();
          });
      ASSERT_FALSE(box.isEmpty()) << "the message box did not open";
      EXPECT_TRUE(room.contains(box)) << "message box at " << box.x() << "," << box.y() << " " << box.width()
                                      << "x" << box.height();
    }
  }
}

// No sound server runs for this test: the list is empty, and Start, from the
// button or by Enter, says that there is nothing to play on.
TEST_F(DesktopWindowTest, StartWithoutASoundServerSaysThereIsNoOutput) {
  Open();
  ASSERT_EQ(Tone->DeviceList->GetCount(), 0);
  Click(IDC_START);
  Press(Focus(IDC_FREQUENCY), Qt::Key_Return);
  ASSERT_EQ(Messages.size(), 2u);
  for (const std::string& text : Messages) {
    EXPECT_NE(text.find("There is no sound output to play on."), std::string::npos) << text;
    EXPECT_NE(text.find("No sound server"), std::string::npos) << text;
  }
  EXPECT_FALSE(Tone->Streamer.Playing);
}

// "/start" at set-up has no window on the screen to hang a box on: it
// says why on standard error and opens no box.
TEST_F(DesktopWindowTest, StartSwitchWithoutAnOutputOpensNoMessageBox) {
  StartSwitch = true;
  Open();
  EXPECT_FALSE(Tone->Streamer.Playing);
  EXPECT_TRUE(Messages.empty());
}

// Every window takes the program's icon; the sizes beyond the 16-colour
// images come from its files, so that scale 2 draws a large picture, the
// 256-pixel file kept at 64 pixels.
TEST_F(DesktopWindowTest, TheFramesIconHasTheLargeSizesFromTheIconFiles) {
  Open();
  const QList<QSize> sizes = platform::WidgetOf(FrameHandle)->windowIcon().availableSizes();
  for (const int size : {16, 32, 48, 64})
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
  EXPECT_FALSE(sizes.contains(QSize(256, 256)));
  const QPixmap twice = platform::WidgetOf(FrameHandle)->windowIcon().pixmap(QSize(32, 32), 2.0);
  EXPECT_EQ(twice.size(), QSize(64, 64));
  EXPECT_EQ(twice.devicePixelRatio(), 2.0);
}

}  // namespace
