#include "app/settings.h"

#include <climits>
#include <cstdint>
#include <string>

#include "platform/core/profile.h"
#include "synth/decimal.h"

namespace {

constexpr const char* SettingsFile = "tone.ini";

std::string Read(const char* section, const char* key, const char* defaultValue, DWORD size) {
  std::string buffer(size, '\0');
  DWORD count = GetPrivateProfileString(section, key, defaultValue, buffer.data(), size, SettingsFile);
  buffer.resize(count);
  return buffer;
}

bool Write(const char* section, const char* key, std::string_view value) {
  std::string text(value);
  return WritePrivateProfileString(section, key, text.c_str(), SettingsFile) != FALSE;
}

}  // namespace

std::string ReadFrequencySetting() { return Read("tone", "frequency", "1000", 31); }

int ReadDeviceSetting() {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ReadDecimalInteger(Read("tone", "device", "0", 31))));
}

std::optional<WaveformKind> ReadWaveformSetting() {
  return KindFromSettingsName(Read("tone", "waveform", "sine", 31));
}

bool WriteToneSettings(std::string_view frequencyBoxText, std::optional<int> selectedRow, WaveformKind kind) {
  // All are written even when one fails, as a close always writes them.
  bool ok = Write("tone", "frequency", frequencyBoxText.substr(0, 16));
  if (selectedRow) ok = Write("tone", "device", std::to_string(*selectedRow < 0 ? -1 : *selectedRow)) && ok;
  ok = Write("tone", "waveform", SettingsName(kind)) && ok;
  return ok;
}

std::string ReadSaveAsFile() { return Read("saveas", "file", "", PATH_MAX); }

std::string ReadSaveAsTime() { return Read("saveas", "time", "1.0", 19); }

bool WriteSaveAsSettings(std::string_view file, std::string_view time) {
  bool ok = Write("saveas", "file", file.substr(0, PATH_MAX - 1));
  ok = Write("saveas", "time", time.substr(0, 18)) && ok;
  return ok;
}
