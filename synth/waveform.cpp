#include "synth/waveform.h"

#include <algorithm>

namespace {

constexpr bool IsLowerCase(std::string_view name) {
  return !name.empty() && std::ranges::none_of(name, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// What the rows must be for the settings file, the saved files' names and
// the oscillator to tell the kinds apart; a new row that breaks it stops
// the build here.
constexpr bool RowsAreSound() {
  for (std::size_t i = 0; i < Waveforms.size(); ++i) {
    const Waveform& w = Waveforms[i];
    if (static_cast<std::size_t>(w.Kind) != i) return false;
    if (!IsLowerCase(w.SettingsName) || w.FileNameCode.empty() || w.FileNameCode == "tn" || w.SoundName.empty())
      return false;
    if (w.Table == nullptr) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (Waveforms[j].SettingsName == w.SettingsName || Waveforms[j].FileNameCode == w.FileNameCode) return false;
    }
  }
  return true;
}
static_assert(RowsAreSound(), "each row: its kind's place, a lower-case settings name, codes distinct and not \"tn\"");

// The layer's compare (platform::EqualIgnoringCase) is out of the core's
// reach, which uses the standard library alone: the names are lower-case
// ASCII, so folding the stored value's letters is all it takes.
bool IsSettingsName(std::string_view value, std::string_view lowerName) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(value, lowerName, {}, lower);
}

}  // namespace

std::string_view SettingsName(WaveformKind kind) {
  const Waveform* w = FindWaveform(kind);
  return w ? w->SettingsName : std::string_view();
}

std::string_view FileNameCode(WaveformKind kind) {
  const Waveform* w = FindWaveform(kind);
  return w ? w->FileNameCode : std::string_view("tn");
}

std::string_view SoundName(WaveformKind kind) {
  const Waveform* w = FindWaveform(kind);
  return w ? w->SoundName : std::string_view("Tone");
}

BlockRule RuleFor(WaveformKind kind) {
  const Waveform* w = FindWaveform(kind);
  return w ? w->Rule : BlockRule::Table;
}

const WaveTable& TableFor(const WaveTables& tables, WaveformKind kind) {
  const Waveform* w = FindWaveform(kind);
  return w ? tables.*(w->Table) : tables.SineTable;
}

std::optional<WaveformKind> KindFromSettingsName(std::string_view name) {
  for (const Waveform& w : Waveforms) {
    if (IsSettingsName(name, w.SettingsName)) return w.Kind;
  }
  return std::nullopt;
}
