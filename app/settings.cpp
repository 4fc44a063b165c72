#include "app/settings.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/profile.h"
#include "platform/core/utf8.h"
#include "synth/decimal.h"

namespace {

constexpr const char* SettingsFile = "tone.ini";

// A settings file that cannot be used loses the user's changes: said once
// on standard error, not at every key, nor again until the reason changes.
void ReportFileProblem() {
  static std::string reported;
  const platform::Result problem = platform::LastProfileError();
  if (problem.Ok || problem.Reason == reported) return;
  reported = problem.Reason;
  std::fprintf(stderr, "qeltoner: the settings are not kept: %s\n", problem.Reason.c_str());
}

std::string Read(const char* section, const char* key, const char* defaultValue, DWORD size) {
  std::string buffer(size, '\0');
  DWORD count = GetPrivateProfileString(section, key, defaultValue, buffer.data(), size, SettingsFile);
  ReportFileProblem();
  buffer.resize(count);
  return buffer;
}

bool Write(const char* section, const std::vector<std::pair<std::string, std::string>>& values) {
  const bool written = WritePrivateProfileStrings(section, values, SettingsFile) != FALSE;
  ReportFileProblem();
  return written;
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
  // One replace of the file for the three, in this order: a close waits for
  // a busy settings file once, not three times. The frequency is cut at a
  // character, never through one.
  std::vector<std::pair<std::string, std::string>> values{
      {"frequency", std::string(platform::Utf8Prefix(frequencyBoxText, 16))}};
  if (selectedRow) values.emplace_back("device", std::to_string(*selectedRow < 0 ? -1 : *selectedRow));
  values.emplace_back("waveform", std::string(SettingsName(kind)));
  return Write("tone", values);
}

std::string ReadSaveAsFile() { return Read("saveas", "file", "", PATH_MAX); }

std::string ReadSaveAsTime() { return Read("saveas", "time", "1.0", 19); }

bool WriteSaveAsSettings(std::string_view file, std::string_view time) {
  return Write("saveas", {{"file", std::string(platform::Utf8Prefix(file, PATH_MAX - 1))},
                          {"time", std::string(platform::Utf8Prefix(time, 18))}});
}
