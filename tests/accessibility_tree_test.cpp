// What a screen reader reads of the running program on X11, through AT-SPI
// as Orca does: tools/accessibility-tree starts the built program under
// Xvfb with a session bus of its own, prints the tone dialog's tree, then
// opens the Save Tone dialog with the "Save As..." button's action and
// prints its tree. Every control is there with its role, its name, and the
// group or label it belongs to. No sound server, so the output list is
// empty: with a device, Qt names a combo box on Linux by its current value
// ("Test-Sink"), as GTK does, and "Output device" reaches the screen reader
// through the labelled-by relation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    if (pclose(pipe) != 0) out += "\n(the tool failed)";
  }
  return out;
}

TEST(AccessibilityTree, EveryControlHasItsRoleNameAndGroupThroughAtSpi) {
  const std::string source = std::getenv("QELTONE_SOURCE_DIR");
  const std::string build = std::getenv("QELTONE_BUILD_DIR");
  const std::string printed = RunTool("env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER ASAN_OPTIONS=detect_leaks=0 '" +
                                  source + "/tools/accessibility-tree' '" + build + "/qeltoner.exe' 2>&1");
  const std::vector<std::string> expected = {
      R"(application "Qel Tone Generator")",
      R"(  frame "Qel Tone Generator")",
      R"(    panel "")",
      R"(      label "Hz"  [label for "Hz"])",
      R"(      text "Hz"  [labelled by "Hz"])",
      R"(      push button "Semitone up")",
      R"(      push button "Semitone down")",
      R"(      panel "Wave Form"  [label for "Sine Wave"; label for "Square Wave"; label for "Triangle"; label for "Sawtooth"; label for "Impulse"; label for "White Noise"])",
      R"(        radio button "Sine Wave"  [labelled by "Wave Form"])",
      R"(        radio button "Square Wave"  [labelled by "Wave Form"])",
      R"(        radio button "Triangle"  [labelled by "Wave Form"])",
      R"(        radio button "Sawtooth"  [labelled by "Wave Form"])",
      R"(        radio button "Impulse"  [labelled by "Wave Form"])",
      R"(        radio button "White Noise"  [labelled by "Wave Form"])",
      R"(      push button "Start")",
      R"(      combo box "Output device"  [labelled by "Output device"])",
      R"(        list "")",
      R"(      push button "Stop")",
      R"(      push button "Save As...")",
      R"(      push button "Help")",
      R"(      push button "Exit")",
      "STATUS",  // the status line: empty at first, then one of its texts
      R"(      label "Output device"  [label for "Output device"])",
      R"(dialog "Save Tone As...")",
      R"(  label "File Name:"  [label for "File Name:"])",
      R"(  text "File Name:"  [labelled by "File Name:"])",
      R"(  label "Duration:"  [label for "Duration:"])",
      R"(  text "Duration:"  [labelled by "Duration:"])",
      R"(  label "seconds")",
      R"(  push button "OK")",
      R"(  push button "Cancel")",
  };
  const std::vector<std::string> seen = Lines(printed);
  ASSERT_EQ(seen.size(), expected.size()) << printed;
  const std::regex status(R"re(      label "(|[^"]+\\nhttps?://[^"]+)")re");
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == "STATUS") EXPECT_TRUE(std::regex_match(seen[i], status)) << seen[i];
    else EXPECT_EQ(seen[i], expected[i]) << "line " << i + 1;
  }
}

}  // namespace
