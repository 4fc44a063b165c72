#pragma once
// Replacing a file's whole contents so that a reader, a crash or a full disk
// never meets half a file: a temporary file beside it, synced, then renamed
// over it, and the rename synced too.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// False when any step fails; the old file is then as it was. `mode` sets the
// new file's permissions (otherwise 0666 less the umask).
bool ReplaceFile(const std::string& path, std::string_view contents, std::optional<mode_t> mode = std::nullopt);

}  // namespace platform
