/*
 * A stateless callback: the variable is read and the file opened and closed for each line, so a
 * line is flushed at once.
 */
#include "tests/observer/marker_file_observer.h"

#include <cstdio>
#include <cstdlib>

namespace testmarker {

platform::TestObserver MarkerFileObserver() {
  return [](std::string_view line) {
    const char* marker = std::getenv("QELTONE_TEST_MARKER");
    if (!marker || !*marker) return;
    if (std::FILE* file = std::fopen(marker, "a")) {
      std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fclose(file);
    }
  };
}

}  // namespace testmarker
