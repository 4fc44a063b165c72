#pragma once
// The one hook through which tests and benchmarks watch a process: the
// program and the layer note what they did ("args /start", "pid 123",
// "shown", "help FILE") and the observer installed, if any, hears it.
// Nothing in the layer reads the environment for it.
#include <functional>
#include <string_view>

namespace platform {

using TestObserver = std::function<void(std::string_view line)>;

// Installs `observer` for this process; an empty one removes it.
void SetTestObserver(TestObserver observer);

// Hands `line` to the observer; nothing when none is installed.
void NoteForTests(std::string_view line);

}  // namespace platform
