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
// digits of large values (1e15 gives "1000000000000000.000"), "-0.000" for
// negative zero as printf writes it. Infinities and NaN cannot come from a
// decimal text (overflow reads as the largest double, and the steps keep it
// finite except for an octave up from there, which gives "inf" as printf does).
std::string FormatFrequency(double value) {
  char buffer[400];  // the largest double takes 313 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}
