#pragma once
// Tests and benchmarks learn what a process did (started, with which
// argument, showed its window) from the file that QELTONE_TEST_MARKER names.
#include <string_view>

namespace platform {

// Appends `line` and a line feed to that file; nothing when the variable is unset.
void NoteForTests(std::string_view line);

}  // namespace platform
