#include "synth/waveform.h"

#include <algorithm>
#include <array>

namespace {

struct KindNames {
  std::string_view SettingsName;
  std::string_view FileNameCode;
  int RadioButtonId;
  std::string_view SoundName;
};

constexpr std::array<KindNames, WaveformCount> Names = {{
    {"sine", "sin", 101, "Sine wave"},
    {"square", "sqr", 102, "Square wave"},
    {"triangle", "tri", 103, "Triangle wave"},
    {"sawtooth", "saw", 104, "Sawtooth wave"},
    {"impulse", "imp", 105, "Impulse train"},
    {"noise", "nsw", 110, "White noise"},
}};

const KindNames* Find(WaveformKind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= WaveformCount) return nullptr;
  return &Names[static_cast<std::size_t>(index)];
}

// The layer's compare (platform::EqualIgnoringCase) is out of the core's
// reach, which uses the standard library alone: the names are lower-case
// ASCII, so folding the stored value's letters is all it takes.
bool IsSettingsName(std::string_view value, std::string_view lowerName) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(value, lowerName, {}, lower);
}

}  // namespace

std::string_view SettingsName(WaveformKind kind) {
  const KindNames* names = Find(kind);
  return names ? names->SettingsName : std::string_view();
}

std::string_view FileNameCode(WaveformKind kind) {
  const KindNames* names = Find(kind);
  return names ? names->FileNameCode : std::string_view("tn");
}

int RadioButtonId(WaveformKind kind) {
  const KindNames* names = Find(kind);
  return names ? names->RadioButtonId : 0;
}

std::string_view SoundName(WaveformKind kind) {
  const KindNames* names = Find(kind);
  return names ? names->SoundName : std::string_view("Tone");
}

std::optional<WaveformKind> KindFromSettingsName(std::string_view name) {
  for (int i = 0; i < WaveformCount; ++i) {
    if (IsSettingsName(name, Names[static_cast<std::size_t>(i)].SettingsName)) {
      return static_cast<WaveformKind>(i);
    }
  }
  return std::nullopt;
}
