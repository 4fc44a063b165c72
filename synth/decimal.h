#pragma once
// Decimal text to double, the way the program reads every number it is
// typed: leading white space, an optional sign, digits with at most one
// point, an optional exponent; the number ends at the first character that
// does not fit and no number gives 0. Decimal only (no hexadecimal, no
// words for infinity), and independent of the C locale.
#include <cstdint>
#include <string_view>

double ReadDecimal(std::string_view text);

// A decimal integer the way atol reads one on a 32-bit long: white space,
// one sign, digits up to the first other character; no digits give 0, and
// a value beyond the 32-bit range saturates.
std::int32_t ReadDecimalInteger(std::string_view text);
