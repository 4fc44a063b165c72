/*
 * Keeps one process-wide observer in a function-local static, built on first use, and calls it
 * directly on the noting thread.
 */
#include "platform/core/test_marker.h"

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

}  // namespace platform
