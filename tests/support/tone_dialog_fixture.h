#pragma once
// The main window as the application builds it (frame, tone dialog, seed 1
// for the noise generator), created without Run's loop, over a fresh
// settings directory. Shared by the tone dialog's tests.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "app/switches.h"
#include "platform/gui/window_impl.h"
#include "res/resources.h"
#include "tests/support/test_files.h"
#include "tests/support/window_activation.h"

class ToneDialogTest : public ::testing::Test {
 public:
  void SetUp() override {
    static const bool registered = (platform::RegisterResources(ProgramResources()), true);
    (void)registered;
    Root = Folder.Make("qeltone-tone");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME", "config");
    Ini = Root + "/config/qeltone/tone.ini";
    InstallSwitch = false;
    StartSwitch = false;
    // A Start that cannot play says why: kept here instead of a box that
    // would wait for a click.
    platform::SetMessageBoxObserverForTesting(
        [this](const std::string&, const std::string& text) { Messages.push_back(text); });
  }

  void TearDown() override {
    Close();
    StartSwitch = false;
    platform::SetMessageBoxObserverForTesting({});
  }

  // Creates the frame and with it the tone dialog, which sets itself up.
  void Open() {
    auto dialog = std::make_unique<main_window>(1);
    Tone = dialog.get();
    Frame = MakeToneFrame(std::move(dialog));
    ASSERT_TRUE(Frame->Create());
    FrameHandle = Frame->HWindow;
    Frame->Show(SW_SHOWNORMAL);  // as Run shows it
    // Keys and focus need the active window.
    ASSERT_TRUE(testwindows::WaitUntilActive(platform::WidgetOf(FrameHandle)));
    platform::ProcessMessages();
  }

  // Destroys the windows (which writes the settings) and the objects.
  void Close() {
    if (Frame && IsWindow(FrameHandle)) Frame->Destroy();
    Frame.reset();
    Tone = nullptr;
    platform::ProcessMessages();
  }

  void WriteSettings(const std::string& toneSection) {
    std::filesystem::create_directories(Root + "/config/qeltone");
    std::ofstream(Ini) << "[tone]\n" << toneSection;
  }

  std::string Settings() const { return testfiles::ReadFile(Ini); }

  HWND Control(int id) const { return GetDlgItem(Tone->HWindow, id); }

  std::string Text(int id) const {
    char text[256] = {};
    GetWindowText(Control(id), text, sizeof text);
    return text;
  }

  // Puts the focus on a control; keys are then sent to its widget.
  QWidget* Focus(int id) {
    SetFocus(Control(id));
    QWidget* widget = platform::WidgetOf(Control(id));
    EXPECT_NE(widget, nullptr) << "control " << id << " has no widget";
    return widget;
  }

  // A key pressed and released on the control that has the focus.
  static void Press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
    platform::ProcessMessages();
  }

  // A click on a button, as the user makes it.
  void Click(int id) {
    SendMessage(Control(id), BM_CLICK, 0, 0);
    platform::ProcessMessages();
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  std::string Ini;
  std::unique_ptr<TFrameWindow> Frame;
  HWND FrameHandle = 0;
  main_window* Tone = nullptr;
  std::vector<std::string> Messages;  // the texts of the message boxes shown
};
