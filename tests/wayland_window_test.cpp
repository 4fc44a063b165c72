// The windows on Wayland, in weston with Qt's own decorations.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "tests/support/tone_dialog_fixture.h"

extern char** environ;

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

TEST_F(WaylandWindowTest, TheSaveToneDialogRefusesToBeMaximised) {
  Open();
  QSize normal, after;
  bool maximised = true;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(testwindows::WaitUntilModalDialogActive());
    QWidget* dialog = QApplication::activeModalWidget();
    normal = dialog->size();
    AskToMaximise(dialog);
    QTest::qWait(600);
    after = dialog->size();
    maximised = (dialog->windowState() & Qt::WindowMaximized) != 0;
    SendMessage(platform::HandleOf(dialog), WM_COMMAND, IDCANCEL, 0);
  });
  Click(IDC_SAVE_AS);
  EXPECT_FALSE(maximised);
  EXPECT_EQ(after, normal);
}

// Keys typed through the X server that weston takes its seat's input from,
// `delayMs` apart, while this program's loop goes on; true once xdotool has
// typed them all.
bool Type(const std::vector<std::string>& keys, int delayMs) {
  std::vector<std::string> words{"xdotool", "key", "--delay", std::to_string(delayMs)};
  words.insert(words.end(), keys.begin(), keys.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = -1;
  const bool ended = QTest::qWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QWidget* HelpWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().endsWith("Help")) return w;
  return nullptr;
}

// The user's own way: Esc ends Save Tone and F1 follows a moment later,
// once weston has given the keyboard back to the frame. (A key typed
// sooner still reaches the closing dialog's window, which hands it to the
// tone dialog: main_window_test. Between the two lie a few milliseconds in
// which weston sends the key to the dialog's window as the program
// destroys it, and Qt's Wayland plugin drops a key for a destroyed window.)
TEST_F(WaylandWindowTest, F1JustAfterEscClosedSaveToneOpensHelpTwentyTimesInARow) {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(build);  // where the manual lies beside the program
  Open();
  std::string missed;  // the tries whose F1 opened nothing
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("try " + std::to_string(i + 1));
    ASSERT_TRUE(testwindows::WaitUntilActive(platform::WidgetOf(frameHandle)));
    bool typed = false;
    QTimer::singleShot(0, [&] {
      if (testwindows::WaitUntilModalDialogActive()) typed = Type({"Escape", "F1"}, 200);
      if (QApplication::activeModalWidget()) SendMessage(platform::HandleOf(QApplication::activeModalWidget()), WM_COMMAND, IDCANCEL, 0);
    });
    Click(IDC_SAVE_AS);
    ASSERT_TRUE(typed);
    if (!QTest::qWaitFor([] { return HelpWindow() != nullptr; }, 3000)) missed += " " + std::to_string(i + 1);
    if (QWidget* help = HelpWindow()) help->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindow() == nullptr; }, 3000));
  }
  EXPECT_EQ(missed, "") << "tries whose F1 opened no help";
  std::filesystem::current_path(previous);
}

}  // namespace
