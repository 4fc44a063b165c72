// The windows on Wayland, in weston with Qt's own decorations.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "res/resource_ids.h"
#include "tests/support/tone_dialog_fixture.h"

namespace {

class WaylandWindowTest : public ToneDialogTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "wayland") GTEST_SKIP() << "runs on Wayland only";
    setenv("PULSE_SERVER", "unix:/nonexistent/qeltone-no-server", 1);
    ToneDialogTest::SetUp();
  }
};

// What Qt's decoration does when its maximise button is clicked, and what
// a compositor's own maximise would ask for.
void AskToMaximise(QWidget* window) { window->windowHandle()->setWindowStates(Qt::WindowMaximized); }

TEST_F(WaylandWindowTest, TheFrameRefusesToBeMaximised) {
  Open();
  QWidget* window = platform::WidgetOf(frameHandle);
  const QSize normal = window->size();
  AskToMaximise(window);
  QTest::qWait(600);
  EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(window->size(), normal);
  EXPECT_FALSE(window->windowHandle()->windowStates() & Qt::WindowMaximized);
}

}  // namespace
