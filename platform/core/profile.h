#pragma once
// Private-profile files: "[section]" lines and "key=value" lines. Section
// and key names match without regard to (ASCII) case. A bare file name (no
// '/') lives in SettingsDirectory().
//
// Every write replaces the file whole (platform::ReplaceFile) under an
// advisory lock held across the read-modify-write, so that neither a crash
// nor a second copy of the program writing at the same moment leaves a
// half-written or mixed file or loses a key. The lock lives in the runtime
// directory; a writer waits for it about two seconds at most and then writes
// without it, still atomically. Lines the writer does not own (comments,
// other sections and keys, blank lines) are kept byte for byte.
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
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

// Several keys of one section in one replace of the file, with the same
// result as writing them one by one in this order. All refused when any is.
BOOL WritePrivateProfileStrings(const char* section, const std::vector<std::pair<std::string, std::string>>& values,
                                const char* fileName);

// The lock file that writers of `fileName` take turns on: in
// RuntimeDirectory(), named after the file and a hash of its canonical path;
// beside the file only when there is no private runtime directory.
std::string ProfileLockPath(const char* fileName);

namespace platform {

// Why the last profile call of this thread could not use its file: it exists
// but cannot be read whole (a folder, a FIFO, too large for a settings file,
// no permission), so the defaults were given and nothing is written over it;
// or it, or its folder, cannot be written. Ok after a call that could, and
// when the file is only missing. A refused section, key or value is no
// failure of the file and leaves it Ok.
Result LastProfileError();

}  // namespace platform
