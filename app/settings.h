#pragma once
// The settings file tone.ini: section "tone" for the tone dialog, section
// "saveas" for the Save Tone dialog. Read and written through the profile
// functions under the bare name, so it lies in the settings directory.
#include <optional>
#include <string>
#include <string_view>

#include "synth/waveform.h"

// Section "tone"
std::string ReadFrequencySetting();   // default "1000", at most 30 characters
// Default "0", read as atol reads it, then taken as a 16-bit signed row
// index (65535 gives -1, 65536 gives 0). Callers select that row when
// 0 <= index < rows.
int ReadDeviceSetting();
// Default "sine"; without regard to case; nullopt when none of the six
// (the empty value included).
std::optional<WaveformKind> ReadWaveformSetting();
// "frequency" = the text's first 16 bytes, cut at a UTF-8 character (a byte
// that is not part of one counts as one), "device" = decimal (-1 for none),
// "waveform" = the lower-case name or "" outside the six; in that order, in
// one replace of the file. No row (nullopt) leaves "device" as it is stored.
// True when all were written.
bool WriteToneSettings(std::string_view frequencyBoxText, std::optional<int> selectedRow, WaveformKind kind);

// Section "saveas"
// Default ""; up to this platform's path limit (PATH_MAX - 1): cutting a
// POSIX path short would propose a different directory.
std::string ReadSaveAsFile();
std::string ReadSaveAsTime();   // default "1.0", at most 18 characters
// "file" up to PATH_MAX - 1 characters, then "time", its first 18 characters.
bool WriteSaveAsSettings(std::string_view file, std::string_view time);
