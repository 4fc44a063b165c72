// The main of the tests of the libraries beneath the windows (the synthesis
// core, the WAV writer, the profile files): GoogleTest alone, no Qt, so that
// linking proves what those libraries depend on.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QELTONE_BUILD_DIR", QELTONE_DEFAULT_BUILD_DIR, 0);
  setenv("QELTONE_SOURCE_DIR", QELTONE_DEFAULT_SOURCE_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
