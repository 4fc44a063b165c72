#pragma once
// The six waveforms and every name they go by.
#include <cstdint>
#include <optional>
#include <string_view>

// Held in 16 bits; a value outside 0 ... 5 is possible and is handled
// (it takes the table path, writes an empty settings name and the file code "tn").
enum class WaveformKind : std::int16_t { Sine = 0, Square = 1, Triangle = 2, Sawtooth = 3, Impulse = 4, Noise = 5 };

constexpr int WaveformCount = 6;

// "sine" ... "noise"; "" outside the six.
std::string_view SettingsName(WaveformKind kind);
// "sin", "sqr", "tri", "saw", "imp", "nsw"; "tn" outside the six.
std::string_view FileNameCode(WaveformKind kind);
// The radio button of dialog 1: 101 ... 105, and 110 for noise; 0 outside the six.
int RadioButtonId(WaveformKind kind);
// What the desktop's mixer shows for it: "Sine wave" ... "White noise";
// "Tone" outside the six.
std::string_view SoundName(WaveformKind kind);
// Compared without regard to case, in the order sine ... noise.
std::optional<WaveformKind> KindFromSettingsName(std::string_view name);
