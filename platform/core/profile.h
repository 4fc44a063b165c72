#pragma once
// Private-profile files: "[section]" lines and "key=value" lines. Section
// and key names match without regard to (ASCII) case. A bare file name (no
// '/') lives in SettingsDirectory().
//
// Every write rewrites the file atomically (temporary file, fsync, rename)
// under an advisory lock held across the read-modify-write, so that neither
// a crash nor a second copy of the program writing at the same moment leaves
// a half-written or mixed file. Lines the writer does not own (comments,
// other sections and keys, blank lines) are kept byte for byte.
#include "platform/core/types.h"

// Copies the key's value (or `defaultValue` when the file, the section or the
// key is missing or the file cannot be read) into `buffer`, cut to size - 1
// characters and NUL-terminated. A key with an empty value gives "". Returns
// the number of characters copied, not counting the NUL.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, DWORD size, const char* fileName);

// Replaces the key's value, creating the file (and its directory), the
// section and the key as needed. A value holding a line break is refused
// (it would make a second key). TRUE on success, FALSE on failure.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName);
