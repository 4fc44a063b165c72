// The windows on Wayland, in weston with Qt's own decorations.
#include <QApplication>
#include <QLabel>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/gui/own_caption.h"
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
  QWidget* window = platform::WidgetOf(FrameHandle);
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

// Qt's own decoration gives every window minimise and maximise buttons; a
// dialog here draws a caption of its own instead, with its title and a
// close button that ends it as the decoration's close would.
struct DialogCaption {
  bool Decorated = true;            // Qt's decoration around it
  QStringList Buttons;              // the caption's buttons, by accessible name
  QString Title;                    // what the caption reads
  bool ControlsBelowCaption = false;
};

DialogCaption CaptionOf(QWidget* dialog) {
  DialogCaption caption;
  caption.Decorated = !(dialog->windowHandle()->flags() & Qt::FramelessWindowHint) ||
                      dialog->windowHandle()->frameMargins() != QMargins();
  const int height = platform::OwnCaptionHeight();
  for (QToolButton* b : dialog->findChildren<QToolButton*>())
    if (b->isVisible() && b->mapTo(dialog, QPoint(0, 0)).y() < height) caption.Buttons << b->accessibleName();
  for (QLabel* l : dialog->findChildren<QLabel*>())
    if (l->isVisible() && l->mapTo(dialog, QPoint(0, l->height())).y() <= height) caption.Title = l->text();
  caption.ControlsBelowCaption = true;
  for (QWidget* c : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!c->isVisible() || c->geometry().top() == 0) continue;  // the caption and the border
    if (c->geometry().top() < height) caption.ControlsBelowCaption = false;
  }
  return caption;
}

void ClickCaptionClose(QWidget* dialog) {
  for (QToolButton* b : dialog->findChildren<QToolButton*>())
    if (b->accessibleName() == "Close") QTest::mouseClick(b, Qt::LeftButton);
}

TEST_F(WaylandWindowTest, TheSaveToneDialogHasACaptionWithOnlyACloseButtonThatCancels) {
  Open();
  ASSERT_GT(platform::WidgetOf(FrameHandle)->windowHandle()->frameMargins().top(), 0) << "the frame has Qt's decoration";
  DialogCaption caption;
  bool closed = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(testwindows::WaitUntilModalDialogActive());
    QWidget* dialog = QApplication::activeModalWidget();
    caption = CaptionOf(dialog);
    ClickCaptionClose(dialog);
    closed = QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 3000);
    if (!closed) SendMessage(platform::HandleOf(QApplication::activeModalWidget()), WM_COMMAND, IDCANCEL, 0);
  });
  Click(IDC_SAVE_AS);
  EXPECT_FALSE(caption.Decorated);
  EXPECT_EQ(caption.Buttons, QStringList{"Close"});
  EXPECT_EQ(caption.Title, "Save Tone As...");
  EXPECT_TRUE(caption.ControlsBelowCaption);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Messages.empty()) << "cancelled, nothing saved";
}

TEST_F(WaylandWindowTest, AMessageBoxHasACaptionWithOnlyACloseButton) {
  Open();
  platform::SetMessageBoxObserverForTesting({});  // a real box
  DialogCaption caption;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(testwindows::WaitUntilModalDialogActive());
    QWidget* box = QApplication::activeModalWidget();
    caption = CaptionOf(box);
    ClickCaptionClose(box);
  });
  EXPECT_EQ(MessageBox(FrameHandle, "Text of the box", "Caption of the box", MB_OK | MB_ICONWARNING), IDOK);
  EXPECT_FALSE(caption.Decorated);
  EXPECT_EQ(caption.Buttons, QStringList{"Close"});
  EXPECT_EQ(caption.Title, "Caption of the box");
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
    ASSERT_TRUE(testwindows::WaitUntilActive(platform::WidgetOf(FrameHandle)));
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
