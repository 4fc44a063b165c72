#include "audio/tone_name.h"

#include "synth/decimal.h"

std::string DefaultNameStem(WaveformKind kind, std::string_view frequencyText) {
  // Five characters at most bound the number, so it cannot saturate.
  return std::string(FileNameCode(kind)) + std::to_string(ReadDecimalInteger(frequencyText.substr(0, 5)));
}
