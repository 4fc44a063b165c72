#pragma once
// The six waveforms: one row each in `Waveforms`, with every name a kind
// goes by and how its samples are made. Everything else asks the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "synth/wave_tables.h"

// Held in 16 bits; a value outside 0 ... 5 is possible and is handled
// (it takes the table path, writes an empty settings name and the file code "tn").
enum class WaveformKind : std::int16_t { Sine = 0, Square = 1, Triangle = 2, Sawtooth = 3, Impulse = 4, Noise = 5 };

// The kinds are numbered from 0 without a gap: a new one goes last, and is
// named here as the last.
constexpr int WaveformCount = static_cast<int>(WaveformKind::Noise) + 1;

// Which of GenerateBlock's algorithms makes a kind's samples.
enum class BlockRule : std::uint8_t { Table, Impulse, Noise };

struct Waveform {
  WaveformKind Kind;
  std::string_view SettingsName;  // in the settings file; written as it stands, read without regard to case
  std::string_view FileNameCode;  // begins the default name of a saved file
  std::string_view SoundName;     // what the desktop's mixer shows for it
  BlockRule Rule;
  // The table that selecting the kind puts into the oscillator; impulse
  // reads none but keeps the noise table's, as the program always has.
  const WaveTable WaveTables::*Table;
};

// In the order of the kinds' values.
inline constexpr std::array<Waveform, WaveformCount> Waveforms = {{
    {WaveformKind::Sine, "sine", "sin", "Sine wave", BlockRule::Table, &WaveTables::SineTable},
    {WaveformKind::Square, "square", "sqr", "Square wave", BlockRule::Table, &WaveTables::SquareTable},
    {WaveformKind::Triangle, "triangle", "tri", "Triangle wave", BlockRule::Table, &WaveTables::TriangleTable},
    {WaveformKind::Sawtooth, "sawtooth", "saw", "Sawtooth wave", BlockRule::Table, &WaveTables::SawtoothTable},
    {WaveformKind::Impulse, "impulse", "imp", "Impulse train", BlockRule::Impulse, &WaveTables::NoiseTable},
    {WaveformKind::Noise, "noise", "nsw", "White noise", BlockRule::Noise, &WaveTables::NoiseTable},
}};

// The row of `kind`; nullptr outside the six.
constexpr const Waveform* FindWaveform(WaveformKind kind) {
  const int index = static_cast<int>(kind);
  return index >= 0 && index < WaveformCount ? &Waveforms[static_cast<std::size_t>(index)] : nullptr;
}

// The row's values, with what a kind outside the six gets: the settings
// name "", the file code "tn", the mixer's "Tone", the table path on
// SineTable (the program's first waveform, so that the path reads a valid table).
std::string_view SettingsName(WaveformKind kind);
std::string_view FileNameCode(WaveformKind kind);
std::string_view SoundName(WaveformKind kind);
BlockRule RuleFor(WaveformKind kind);
const WaveTable& TableFor(const WaveTables& tables, WaveformKind kind);

// Compared without regard to case, in the order sine ... noise.
std::optional<WaveformKind> KindFromSettingsName(std::string_view name);
