#pragma once
// The observer of the tests and benchmarks that run a whole process: each
// line the program notes (platform::NoteForTests) is appended, with a line
// feed, to the file that QELTONE_TEST_MARKER names at that moment (nothing
// while it is unset). The test main installs it, and so does the program
// when a build links it in (QELTONE_TEST_OBSERVER); the package builds never do.
#include "platform/core/test_marker.h"

namespace testmarker {

platform::TestObserver MarkerFileObserver();

}  // namespace testmarker
