#pragma once
// The one sample format of the program: signed 16-bit PCM, one channel,
// 44100 samples per second, generated and played in blocks of 4096.
#include <cstdint>

using Sample = std::int16_t;

constexpr int SampleRate = 44100;
constexpr int BlockSamples = 4096;
constexpr int BlockBytes = BlockSamples * 2;
