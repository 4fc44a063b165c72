// The number readers against the C library read in the "C" locale: strtod
// on the longest start of the text that holds only the decimal syntax's
// characters (so that its hexadecimal and "inf" forms never apply), with
// an overflow read as the largest double; strtoll saturated to 32 bits.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synth/decimal.h"

namespace {

double ReferenceDecimal(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && std::strchr(" \t\n\v\f\r", text[end]) != nullptr && text[end] != '\0') ++end;
  while (end < text.size() && text[end] != '\0' && std::strchr("0123456789.eE+-", text[end]) != nullptr) ++end;
  const std::string cut = text.substr(0, end);
  char* stop = nullptr;
  double value = std::strtod(cut.c_str(), &stop);
  if (stop == cut.c_str()) return 0.0;
  if (std::isinf(value)) value = std::copysign(DBL_MAX, value);
  return value;
}

std::int32_t ReferenceInteger(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double read = ReadDecimal(text), expected = ReferenceDecimal(text);
  if (std::memcmp(&read, &expected, sizeof read) != 0) {
    std::fprintf(stderr, "ReadDecimal: %.17g, the reference %.17g\n", read, expected);
    std::abort();
  }
  // NUL ends the text for strtoll: compare up to the first one.
  const std::string upToNul = text.substr(0, text.find('\0'));
  if (ReadDecimalInteger(upToNul) != ReferenceInteger(upToNul)) {
    std::fprintf(stderr, "ReadDecimalInteger: %d, the reference %d\n", ReadDecimalInteger(upToNul), ReferenceInteger(upToNul));
    std::abort();
  }
  return 0;
}
