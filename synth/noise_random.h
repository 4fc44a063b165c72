#pragma once
// The program's one pseudo-random generator: a 32-bit linear congruential
// generator whose exact sequence is part of the noise waveform.
#include <cstdint>

class NoiseRandom {
 public:
  void Seed(std::uint16_t s) { State = s; }
  // 0 ... 32767: bits 16 ... 30 of the next state.
  int Next() {
    State = State * Multiplier + Increment;
    return static_cast<int>((State >> 16) & 0x7FFF);
  }

  // The next two draws, as two calls of Next give them; the second state
  // comes from the first's predecessor, so the two steps do not wait on
  // each other.
  void NextPair(int& first, int& second) {
    constexpr std::uint32_t TwoMultiplier = Multiplier * Multiplier;
    constexpr std::uint32_t TwoIncrement = Multiplier * Increment + Increment;
    const std::uint32_t a = State * Multiplier + Increment;
    State = State * TwoMultiplier + TwoIncrement;
    first = static_cast<int>((a >> 16) & 0x7FFF);
    second = static_cast<int>((State >> 16) & 0x7FFF);
  }

  // The state after `steps` more draws, in log(steps) time: the step is an
  // affine map, and composing it with itself squares it.
  void Skip(std::uint64_t steps) {
    std::uint32_t a = Multiplier, c = Increment;  // the map of 2^k steps
    for (; steps != 0; steps >>= 1) {
      if (steps & 1u) State = State * a + c;
      c = c * a + c;
      a = a * a;
    }
  }

  std::uint32_t State = 0;

  static constexpr std::uint32_t Multiplier = 22695477u;
  static constexpr std::uint32_t Increment = 1u;
};
