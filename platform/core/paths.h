#pragma once
// Where the program keeps its files on this desktop: the XDG base
// directories stand in for the Windows directory and the install directory.
#include <string>

// $XDG_CONFIG_HOME/qeltone, or ~/.config/qeltone when the variable is unset,
// empty or not absolute. Holds tone.ini.
std::string SettingsDirectory();

// $XDG_DATA_HOME/qeltone, or ~/.local/share/qeltone, by the same rule.
std::string InstallDirectory();

// The user's Music folder: the XDG_MUSIC_DIR entry of xdg-user-dirs
// ($XDG_CONFIG_HOME/user-dirs.dirs) when it names a directory that exists,
// the home folder otherwise. No trailing "/".
std::string MusicDirectory();

// The file the loader runs (/proc/self/exe); empty when it cannot be read.
std::string ProgramPath();
