#pragma once
// What a program file is on this platform: an ELF image for this machine.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/result.h"

namespace platform {

// Ok when the first `length` bytes of `file` are one whole program file:
// an ELF executable or shared object of this machine's class, byte order and
// architecture whose program headers, segments and sections all lie within
// those bytes and whose section table ends exactly at `length` (the linker
// writes it last). Otherwise the Reason says what is wrong, in words. Reads with fseek and
// fread; the position afterwards is undefined.
Result CheckProgramImage(FILE* file, std::int64_t length);

}  // namespace platform
