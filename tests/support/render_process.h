#pragma once
// qeltone-render run as a real process in a fresh temporary directory, with
// its exit code and both output streams.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

struct RenderOutcome {
  int exitCode;
  std::string out;
  std::string err;
};

class RenderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder.Make("qeltone-render");
    ASSERT_FALSE(root.empty());
    folder.Point("XDG_CONFIG_HOME");
    const char* build = std::getenv("QELTONE_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "QELTONE_BUILD_DIR not set";
    binary = std::string(build) + "/qeltone-render";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  }

  // Runs the renderer in the temporary directory; arguments are passed
  // through the shell, so they are quoted here.
  RenderOutcome Render(const std::vector<std::string>& args) {
    std::string command = "cd '" + root + "' && '" + binary + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + root + "/.out' 2>'" + root + "/.err'";
    int status = std::system(command.c_str());
    RenderOutcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testfiles::ReadFile(root + "/.out"),
                    testfiles::ReadFile(root + "/.err")};
    std::filesystem::remove(root + "/.out");
    std::filesystem::remove(root + "/.err");
    return o;
  }

  testfiles::TestFolder folder;  // the folder and the variables pointed into it
  std::string root;
  std::string binary;
};
