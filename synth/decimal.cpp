#include "synth/decimal.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <system_error>

// The syntax is delimited here and only the plain digits go to from_chars,
// so neither the C locale (a comma as decimal point) nor strtod's extra
// forms (hexadecimal, "inf", "nan") can change what a text means.

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  const std::size_t start = i;
  std::size_t integerDigits = 0;
  std::size_t leadingZeros = 0;  // zeros before the first non-zero digit, fraction included
  bool seenNonZero = false;
  std::size_t significantIntegerDigits = 0;
  while (i < n && IsDigit(text[i])) {
    if (text[i] != '0') seenNonZero = true;
    if (seenNonZero) ++significantIntegerDigits; else ++leadingZeros;
    ++integerDigits;
    ++i;
  }
  std::size_t fractionDigits = 0;
  if (i < n && text[i] == '.') {
    std::size_t j = i + 1;
    while (j < n && IsDigit(text[j])) {
      if (text[j] != '0') seenNonZero = true;
      if (!seenNonZero) ++leadingZeros;
      ++fractionDigits;
      ++j;
    }
    // A lone point is no number; "5." and ".5" are.
    if (integerDigits + fractionDigits > 0) i = j;
  }
  if (integerDigits + fractionDigits == 0) return 0.0;

  // Only an exponent with digits belongs to the number: "1e" and "1e+" read as 1.
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exponentNegative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) {
      exponentNegative = text[j] == '-';
      ++j;
    }
    if (j < n && IsDigit(text[j])) {
      while (j < n && IsDigit(text[j])) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exponentNegative) exponent = -exponent;
      i = j;
    }
  }

  double value = 0.0;
  const char* first = text.data() + start;
  const char* last = text.data() + i;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Out of range is either far above DBL_MAX or below half the smallest
    // subnormal; which one follows from the decimal magnitude.
    if (!seenNonZero) {
      value = 0.0;
    } else {
      const std::int64_t magnitude =
          significantIntegerDigits > 0
              ? exponent + static_cast<std::int64_t>(significantIntegerDigits)
              : exponent - static_cast<std::int64_t>(leadingZeros - integerDigits);
      value = magnitude > 0 ? DBL_MAX : 0.0;
    }
  } else if (result.ec != std::errc() || result.ptr != last) {
    value = 0.0;  // cannot happen for the delimited syntax
  }
  return negative ? -value : value;
}

std::int32_t ReadDecimalInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t Limit = std::int64_t{INT32_MAX} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) value = std::min(value * 10 + (text[i] - '0'), Limit);
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}
