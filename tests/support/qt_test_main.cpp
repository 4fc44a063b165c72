// The main of every test program: a QApplication first, since windows,
// timers, posted messages and audio devices all live on its event loop.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/test_marker.h"
#include "tests/observer/marker_file_observer.h"

int main(int argc, char** argv) {
  platform::SetTestObserver(testmarker::MarkerFileObserver());
  // Started by WinHelp as the help viewer (see help_viewer_test): a test
  // program only notes what it was asked to show.
  if (const char* manual = std::getenv("QELTONE_HELP_VIEWER")) {
    platform::NoteForTests(std::string("viewer ") + manual);
    return 0;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The Wayland run belongs to the compositor that tools/test-wayland starts,
  // never to the desktop this may be run from.
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "wayland" && !std::getenv("QELTONE_TEST_WAYLAND")) {
    std::fputs("skipped: the Wayland run needs the compositor that tools/test-wayland starts\n", stderr);
    return 77;
  }
  setenv("QELTONE_BUILD_DIR", QELTONE_DEFAULT_BUILD_DIR, 0);
  setenv("QELTONE_SOURCE_DIR", QELTONE_DEFAULT_SOURCE_DIR, 0);
  // Sound tests run once per server kind (--sound-server=KIND): PipeWire's
  // run plays on the test command's PipeWire server; the children a test
  // starts inherit the kind and keep whatever server they are given.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--sound-server=", 0) != 0) continue;
    setenv("QELTONE_SOUND_SERVER", arg.substr(15).c_str(), 1);
    const char* server = std::getenv("QELTONE_PIPEWIRE_SERVER");
    if (arg == "--sound-server=pipewire" && server) setenv("PULSE_SERVER", server, 1);
    for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    break;
  }
  unsetenv("QELTONE_PIPEWIRE_SERVER");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
