// Linked into the program by the builds that run the tests: the
// process-level tests, tools/test-install and bench/startup follow it
// through the file that QELTONE_TEST_MARKER names. Installed before main,
// so that it hears the program's first note.
#include "tests/observer/marker_file_observer.h"

namespace {

struct ObserverInstaller {
  ObserverInstaller() { platform::SetTestObserver(testmarker::MarkerFileObserver()); }
};
ObserverInstaller installer;

}  // namespace
