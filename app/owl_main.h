#pragma once
// The program's entry, called once by the start-up of the class library.

struct Switches {
  bool Install = false;  // argument 1 is "/install"
  bool Start = false;    // argument 1 is "/start"
};

// Only argument 1 counts, as a whole word, without regard to case.
Switches ParseSwitches(int argc, char** argv);

// The installer or uninstaller role when the program's file name asks for
// it; otherwise the tone generator until its main window is closed. Returns
// the exit code.
int OwlMain(int argc, char** argv);
