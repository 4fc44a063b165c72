#pragma once
// The stem of the file name a tone is proposed under.
#include <string>
#include <string_view>

#include "synth/waveform.h"

// The waveform's file code ("tn" outside the six) and the integer that atol
// reads from the first five characters of the frequency text:
// sin1000 for 1000.000, 12345 for 123456.000, 0 when there are no digits.
std::string DefaultNameStem(WaveformKind kind, std::string_view frequencyText);
