#pragma once
// The three roles of the one program file, chosen by the name it was started
// under: the self-installing package ("setup", "tnsetup"), the uninstaller
// ("uninst") and the tone generator (any other name).
//
// A package is the program file, then the help file, then the program's
// length as a 32-bit little-endian signed number.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "platform/core/result.h"


// Copies `count` bytes from the current position of `source` into a new file
// `targetPath` with permissions `mode`, through one 8192-byte buffer; the
// source stays open, positioned behind what was read. A missing source or a
// count of 0 or less creates nothing and is no failure. The bytes go to a
// nameless file that replaces the target only once complete
// (platform::WholeFile), so a failed or killed copy never leaves a truncated
// file under the target's name, nor anything beside it.
platform::Result CopyFileBytes(FILE* source, const char* targetPath, int32_t count, mode_t mode = 0644);

// The copying loop itself: reads of min(8192, remaining) bytes, each written
// at once. Fails on a short read or write.
platform::Result CopyStreamBytes(FILE* source, FILE* target, int32_t count);

struct PackageLayout {
  int32_t ImageLength = 0;  // L: the program image at offset 0
  int32_t HelpLength = 0;   // the help part, from offset L up to the trailer
};

// Reads a package's trailer and checks that the package is what it claims:
// 0 < L <= N - 4, and the first L bytes are one whole program file
// (platform::CheckProgramImage). Otherwise the reason, in words.
platform::Result ReadPackageLayout(FILE* package, PackageLayout& layout);

enum class ProgramRole { ToneGenerator, Installer, Uninstaller };

// The role for a program path: its name part (no directory, no last
// extension, so "a.b.exe" is "a.b") compared without regard to case.
ProgramRole RoleOfProgram(const std::string& programPath);

struct InstallRoleResult {
  bool RoleRan = false;  // installer or uninstaller ran: the program ends now
  int ExitCode = 0;      // for RoleRan: 0 on success, 1 when something failed
};

// Runs the installer or the uninstaller role when the program's name asks for
// one. Otherwise makes the program's own directory current (ignoring a
// failure) and returns RoleRan = false for the tone generator. The installer
// installs into InstallDirectory() and leaves the current directory alone.
InstallRoleResult HandleInstallRoles(const std::string& programPath);
