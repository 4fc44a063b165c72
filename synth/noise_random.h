#pragma once
// The program's one pseudo-random generator: a 32-bit linear congruential
// generator whose exact sequence is part of the noise waveform.
#include <cstdint>

class NoiseRandom {
 public:
  void Seed(std::uint16_t s) { State = s; }
  // 0 ... 32767: bits 16 ... 30 of the next state.
  int Next() {
    State = State * 22695477u + 1u;
    return static_cast<int>((State >> 16) & 0x7FFF);
  }

  std::uint32_t State = 0;
};
