// The main of every test program: a QApplication first, since windows,
// timers, posted messages and audio devices all live on its event loop.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // Started by WinHelp as the help viewer (see help_viewer_test): a test
  // program only notes what it was asked to show.
  if (const char* manual = std::getenv("QELTONE_HELP_VIEWER")) {
    if (const char* marker = std::getenv("QELTONE_TEST_MARKER")) {
      if (FILE* file = std::fopen(marker, "a")) {
        std::fprintf(file, "viewer %s\n", manual);
        std::fclose(file);
      }
    }
    return 0;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QELTONE_BUILD_DIR", QELTONE_DEFAULT_BUILD_DIR, 0);
  setenv("QELTONE_SOURCE_DIR", QELTONE_DEFAULT_SOURCE_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
