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
  int ExitCode;
  std::string Out;
  std::string Err;
};

class RenderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Folder.Make("qeltone-render");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME");
    const char* build = std::getenv("QELTONE_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "QELTONE_BUILD_DIR not set";
    Binary = std::string(build) + "/qeltone-render";
    ASSERT_TRUE(std::filesystem::exists(Binary)) << Binary;
  }

  // Runs the renderer in the temporary directory; arguments are passed
  // through the shell, so they are quoted here.
  RenderOutcome Render(const std::vector<std::string>& args) {
    std::string command = "cd '" + Root + "' && '" + Binary + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + Root + "/.out' 2>'" + Root + "/.err'";
    int status = std::system(command.c_str());
    RenderOutcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testfiles::ReadFile(Root + "/.out"),
                    testfiles::ReadFile(Root + "/.err")};
    std::filesystem::remove(Root + "/.out");
    std::filesystem::remove(Root + "/.err");
    return o;
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  std::string Binary;
};
