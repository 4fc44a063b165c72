#pragma once
// Writing a file that is either complete or absent, by way of the layer's
// whole-file write: nothing has a name until the file is complete, so a
// failed or killed write keeps an older file of that name and leaves nothing
// beside it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/result.h"

// Writes the file's contents through `body`, which returns false with errno
// set when a write fails. `bytes` is the size the body will write, for
// reserving the space up front. A device or a pipe (say /dev/null) is
// written in place; through a symbolic link the file it names is replaced.
platform::Result WriteWholeFile(const std::string& path, std::int64_t bytes, const std::function<bool(int fd)>& body);
