#pragma once
// The modal "Save Tone As..." dialog (template 3) and the name it proposes.
#include <string>
#include <string_view>

#include "synth/waveform.h"

// The waveform's file code ("tn" outside the six) and the integer that atol
// reads from the first five characters of the frequency text:
// sin1000 for 1000.000, 12345 for 123456.000, 0 when there are no digits.
std::string DefaultNameStem(WaveformKind kind, std::string_view frequencyText);

// The drive and directory of the stored file (split in the DOS manner; its
// name and extension dropped) followed by the stem and ".wav". With nothing
// stored, just the stem and ".wav", a name in the current directory.
std::string ProposedSaveAsPath(const std::string& storedFile, std::string_view stem);
