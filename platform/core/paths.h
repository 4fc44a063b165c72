#pragma once
// Where the program keeps its files on this desktop: the XDG base
// directories stand in for the Windows directory and the install directory.
#include <sys/types.h>

#include <string>

#include "platform/core/result.h"

// $XDG_CONFIG_HOME/qeltone, or ~/.config/qeltone when the variable is unset,
// empty or not absolute. Holds tone.ini.
std::string SettingsDirectory();

// $XDG_DATA_HOME/qeltone, or ~/.local/share/qeltone, by the same rule.
std::string InstallDirectory();

// $XDG_RUNTIME_DIR/qeltone when the variable is absolute, else
// /tmp/qeltone-UID: this user's files that live only as long as the session
// (locks). Made with mode 0700 when missing; empty when it cannot be made or
// is not a private directory of this user's.
std::string RuntimeDirectory();

// The file the loader runs (/proc/self/exe); empty when it cannot be read.
std::string ProgramPath();

// The user's Music folder: the XDG_MUSIC_DIR entry of xdg-user-dirs
// ($XDG_CONFIG_HOME/user-dirs.dirs) when it names a directory that exists,
// the home folder otherwise. No trailing "/".
std::string MusicDirectory();

namespace platform {

// mkdir -p: `path` and every missing folder above it, each with `mode`
// (less the umask); folders that exist already are fine. Fails with the
// folder that could not be made, or when `path` is not a directory.
Result MakeDirectories(const std::string& path, mode_t mode);

}  // namespace platform
