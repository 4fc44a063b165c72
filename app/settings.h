#pragma once
// The settings file tone.ini: section "tone" for the tone dialog, section
// "saveas" for the Save Tone dialog. Read and written through the profile
// functions under the bare name, so it lies in the settings directory.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "synth/waveform.h"

// Every key of the file, declared once in SettingTable below: the readers and
// the writers take its section, key, default and lengths from there.
enum class SettingId : std::uint8_t { Frequency, Device, Waveform, SaveAsFile, SaveAsTime };

struct Setting {
  SettingId Id;
  const char* Section;
  const char* Key;
  const char* Default;     // what a missing file, section or key gives
  std::size_t ReadLength;  // the longest value taken when read
  // The longest value written; longer text is cut at a UTF-8 character (a
  // byte that is not part of one counts as one).
  std::size_t WriteLength;
};

// The file's path stays whole up to this platform's path limit: cutting a
// POSIX path short would propose a different directory. The device and
// waveform values are always short, so they are written whole.
inline constexpr Setting SettingTable[] = {
    {SettingId::Frequency, "tone", "frequency", "1000", 30, 16},
    {SettingId::Device, "tone", "device", "0", 30, 30},
    {SettingId::Waveform, "tone", "waveform", "sine", 30, 30},
    {SettingId::SaveAsFile, "saveas", "file", "", PATH_MAX - 1, PATH_MAX - 1},
    {SettingId::SaveAsTime, "saveas", "time", "1.0", 18, 18},
};

constexpr const Setting& SettingOf(SettingId id) { return SettingTable[static_cast<std::size_t>(id)]; }

// A row out of place would hand one key another's section or default; a
// value written longer than it is read would not come back the same.
static_assert(
    [] {
      for (std::size_t i = 0; i < std::size(SettingTable); ++i) {
        const Setting& row = SettingTable[i];
        if (static_cast<std::size_t>(row.Id) != i || row.WriteLength > row.ReadLength) return false;
      }
      return true;
    }(),
    "each row of SettingTable sits at its SettingId, and reads back whole what it writes");

// Section "tone"
std::string ReadFrequencySetting();
// Read as atol reads it, then taken as a 16-bit signed row index (65535
// gives -1, 65536 gives 0). Callers select that row when 0 <= index < rows.
int ReadDeviceSetting();
// Without regard to case; nullopt when none of the six (the empty value
// included).
std::optional<WaveformKind> ReadWaveformSetting();
// "frequency" = the text, "device" = decimal (-1 for none), "waveform" = the
// lower-case name or "" outside the six; in that order, in one replace of
// the file. No row (nullopt) leaves "device" as it is stored. True when all
// were written.
bool WriteToneSettings(std::string_view frequencyBoxText, std::optional<int> selectedRow, WaveformKind kind);

// Section "saveas": "file", then "time".
std::string ReadSaveAsFile();
std::string ReadSaveAsTime();
bool WriteSaveAsSettings(std::string_view file, std::string_view time);
