#pragma once
// The program's one wave format: what it plays and what it saves.
#include "platform/core/wave_format.h"
#include "synth/sample_format.h"

inline constexpr WAVEFORMATEX ToneFormat{WAVE_FORMAT_PCM, 1, SampleRate, SampleRate * 2, 2, 16, 0};
