#include "app/settings.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/profile.h"
#include "platform/core/utf8.h"
#include "qeltone/version.h"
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
  std::fprintf(stderr, "%s: the settings are not kept: %s\n", QelToneCommand, problem.Reason.c_str());
}

std::string Read(SettingId id) {
  const Setting& setting = SettingOf(id);
  const DWORD size = static_cast<DWORD>(setting.ReadLength + 1);
  std::string buffer(size, '\0');
  DWORD count = GetPrivateProfileString(setting.Section, setting.Key, setting.Default, buffer.data(), size, SettingsFile);
  ReportFileProblem();
  buffer.resize(count);
  return buffer;
}

// The values of one section, each cut to its written length, in one
// replace of the file.
bool Write(const std::vector<std::pair<SettingId, std::string_view>>& values) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& [id, value] : values) {
    const Setting& setting = SettingOf(id);
    keyed.emplace_back(setting.Key, std::string(platform::Utf8Prefix(value, setting.WriteLength)));
  }
  const char* section = SettingOf(values.front().first).Section;
  const bool written = WritePrivateProfileStrings(section, keyed, SettingsFile) != FALSE;
  ReportFileProblem();
  return written;
}

}  // namespace

std::string ReadFrequencySetting() { return Read(SettingId::Frequency); }

int ReadDeviceSetting() {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ReadDecimalInteger(Read(SettingId::Device))));
}

std::optional<WaveformKind> ReadWaveformSetting() { return KindFromSettingsName(Read(SettingId::Waveform)); }

bool WriteToneSettings(std::string_view frequencyBoxText, std::optional<int> selectedRow, WaveformKind kind) {
  // One replace of the file for the three, in this order: a close waits for
  // a busy settings file once, not three times.
  const std::string device = selectedRow ? std::to_string(*selectedRow < 0 ? -1 : *selectedRow) : std::string();
  std::vector<std::pair<SettingId, std::string_view>> values{{SettingId::Frequency, frequencyBoxText}};
  if (selectedRow) values.emplace_back(SettingId::Device, device);
  values.emplace_back(SettingId::Waveform, SettingsName(kind));
  return Write(values);
}

std::string ReadSaveAsFile() { return Read(SettingId::SaveAsFile); }

std::string ReadSaveAsTime() { return Read(SettingId::SaveAsTime); }

bool WriteSaveAsSettings(std::string_view file, std::string_view time) {
  return Write({{SettingId::SaveAsFile, file}, {SettingId::SaveAsTime, time}});
}
