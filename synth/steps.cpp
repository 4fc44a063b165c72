#include "synth/steps.h"

#include <charconv>

#include "synth/frequency.h"

std::string StepFrequencyText(std::string_view text, FrequencyStep step) {
  const double f = ReadFrequencyText(text);
  double g = f;
  switch (step) {
    case FrequencyStep::SemitoneUp: g = f * SemitoneRatio; break;
    case FrequencyStep::SemitoneDown: g = f / SemitoneRatio; break;
    case FrequencyStep::OctaveUp: g = f * OctaveRatio; break;
    case FrequencyStep::OctaveDown: g = f / OctaveRatio; break;
  }
  return FormatFrequency(g);
}

// to_chars in fixed form prints the exact binary value rounded half to even,
// digit for digit what glibc's "%.3lf" prints, but without the locale: all
// digits of large values (1e15 gives "1000000000000000.000", the largest
// double 313 characters) and "-0.000" for negative zero, as printf writes
// them. A decimal text never reads as an infinity (overflow gives the
// largest double), but a step up from there does and gives "inf", as printf
// would; that text reads back as 0.
std::string FormatFrequency(double value) {
  char buffer[400];  // the largest double takes 313 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}
