// window_stress: opens and closes the program's windows as fast as a user's
// fingers never could, for bench/wayland-stress.
//   window_stress CYCLES
// Each cycle opens the Save Tone dialog over the real frame and tone dialog
// (command 115, as the button sends it) and ends it with Esc after 0 to 19
// ms, often before the compositor has shown its first frame; every fifth
// cycle a message box comes and goes the same way. Prints "cycle N" as each
// ends, so that the script can tell how far a run got before an abort.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "app/application.h"
#include "app/main_window.h"
#include "platform/gui/window.h"
#include "res/resource_ids.h"
#include "res/resources.h"

namespace {

// Esc to whatever modal window is open `delayMs` from now.
void EscapeModalAfter(int delayMs) {
  QTimer::singleShot(delayMs, [] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return EscapeModalAfter(1);
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 300;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::RegisterResources(ProgramResources());
  auto frame = MakeToneFrame(std::make_unique<main_window>(1));
  if (!frame->Create()) return 2;
  frame->Show(SW_SHOWNORMAL);
  const HWND tone = frame->GetClientWindow()->HWindow;
  std::mt19937 random(7);
  for (int i = 1; i <= cycles; ++i) {
    EscapeModalAfter(static_cast<int>(random() % 20));
    SendMessage(tone, WM_COMMAND, MAKEWPARAM(IDC_SAVE_AS, BN_CLICKED), 0);
    if (i % 5 == 0) {
      EscapeModalAfter(static_cast<int>(random() % 20));
      MessageBox(tone, "A message", "Qel Tone Generator", MB_OK);
    }
    platform::ProcessMessages();
    std::printf("cycle %d\n", i);
    std::fflush(stdout);
  }
  frame->Destroy();
  return 0;
}
