#include "platform/core/test_marker.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

TestObserver& Observer() {
  static TestObserver observer;
  return observer;
}

}  // namespace

void SetTestObserver(TestObserver observer) { Observer() = std::move(observer); }

void NoteForTests(std::string_view line) {
  if (const TestObserver& observer = Observer()) observer(line);
}

TestObserver MarkerFileObserver() {
  return [](std::string_view line) {
    const char* marker = std::getenv("QELTONE_TEST_MARKER");
    if (!marker || !*marker) return;
    if (std::FILE* file = std::fopen(marker, "a")) {
      std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fclose(file);
    }
  };
}

}  // namespace platform
