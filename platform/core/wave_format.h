#pragma once
// The wave-format record, in the old desktop's WAVEFORMATEX field order. It
// is also the layout of a WAV file's 18-byte fmt chunk (little-endian).
#include "platform/core/types.h"

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
