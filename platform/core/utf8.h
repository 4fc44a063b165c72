#pragma once
// UTF-8 as the desktop reads it: the strict form (no overlong forms, no
// surrogates, nothing above U+10FFFF).
#include <cstddef>
#include <string_view>

namespace platform {

// The length of the well-formed sequence that starts at `at`, or 0 when
// none does there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that cuts no
// character in two. A byte that begins no well-formed sequence counts as a
// character of its own, so text that is not UTF-8 is cut, never changed.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace platform
