#pragma once
// Text compared the way the old desktop's names are: ASCII letters without
// regard to case, every other byte as it is (no locale plays a part).
#include <string_view>

namespace platform {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int CompareIgnoringCase(std::string_view a, std::string_view b);
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace platform
