#pragma once
// How main() starts the program.

namespace platform {

// Who the program is on the desktop, handed to the layer by main().
struct ProgramIdentity {
  const char* Name;       // the application's name, and the class of its windows (WM_CLASS)
  const char* DesktopId;  // the app id of every window, the launcher entry's file name and icon name
  int IconId;             // the program's icon resource; every window carries it
  int SmallIconId;        // its 16 x 16 image
  const char* CommandName;  // how its messages on standard error begin ("NAME: ...")
};

// Makes the Qt application object with the identity, starts the launcher
// server (the desktop's Program Manager) and calls owlMain with the
// arguments; returns its result. Started as the help viewer, it shows the
// manual instead. Without a display (none of the platforms QT_QPA_PLATFORM
// names, or no DISPLAY and no WAYLAND_DISPLAY when it is unset, or a display
// that cannot be opened) it prints one sentence to standard error and ends
// with 1 instead.
int RunProgram(int argc, char** argv, int (*owlMain)(int, char**), const ProgramIdentity& identity);

// For a role that shows no window (the uninstaller): hands the identity to
// the layer and calls owlMain, with no Qt application and no display needed.
int RunWithoutWindows(int argc, char** argv, int (*owlMain)(int, char**), const ProgramIdentity& identity);

}  // namespace platform
