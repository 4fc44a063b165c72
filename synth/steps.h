#pragma once
// What the semitone and octave steps do to the frequency text.
#include <string>
#include <string_view>

constexpr double SemitoneRatio = 1.0594630943592953;  // 0x3FF0F38F92D97963
constexpr double OctaveRatio = 2.0;

enum class FrequencyStep { SemitoneUp, SemitoneDown, OctaveUp, OctaveDown };

// text -> first nine characters -> number -> times or divided by the ratio
// -> three decimals as "%.3lf" writes them (locale-independent).
std::string StepFrequencyText(std::string_view text, FrequencyStep step);

// "%.3lf" of value, never overflowing.
std::string FormatFrequency(double value);
