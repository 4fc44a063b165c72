#pragma once
// How main() starts the program.

namespace platform {

// Makes the Qt application object, starts the launcher server (the
// desktop's Program Manager) and calls owlMain with the arguments;
// returns its result. Without a display (no DISPLAY, no WAYLAND_DISPLAY and
// QT_QPA_PLATFORM unset) it prints one sentence to standard error and
// returns 1 instead.
int RunProgram(int argc, char** argv, int (*owlMain)(int, char**));

}  // namespace platform
