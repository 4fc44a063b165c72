#include "signals/sample_encoder.h"

#include <bit>

#include "signals/sample_encoder_loops.h"
#include "signals/target_clones.h"

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace

DitherSource::DitherSource(std::uint64_t seed, std::uint64_t stretch) : State(SplitMix(SplitMix(seed) ^ stretch)) {
  if (State == 0) State = 1;
}

namespace sample_encoding {

// Word::Of for integers, four frames at a time in plain IEEE arithmetic on
// four lanes (GCC's and Clang's vector types), so the same words on every
// machine, in fewer steps: x + 1.5 * 2^52 holds round(x) in its low bits,
// and since rounding is monotonic and the bounds are whole, holding x
// beyond [Low - 0.5, High + 0.5) at the bound is holding its rounded value
// there (High + 0.5 rounds up to the even High + 1). With `packed`, mono
// samples go straight there as the file's bytes instead of to `words`
// (a 24-bit one is stored four bytes wide, the fourth overwritten by the
// next sample, so the last is left to the bytewise end); only a
// little-endian machine asks for that.
template <int Bytes>
[[gnu::always_inline]] inline int IntegerWords(const double* in, int n, double level, std::uint32_t* words,
                                               std::uint8_t* packed) {
  using Doubles = double __attribute__((vector_size(32)));
  using Longs = std::int64_t __attribute__((vector_size(32)));
  using Shorts = std::int16_t __attribute__((vector_size(8)));
  using Words = std::uint32_t __attribute__((vector_size(16)));
  using Octets = std::uint8_t __attribute__((vector_size(16)));
  using W = Word<Bytes, false>;
  constexpr double Shift = 0x1.8p52;
  constexpr std::int64_t High = std::bit_cast<std::int64_t>(W::Top + Shift);
  constexpr std::int64_t Low = std::bit_cast<std::int64_t>(-W::Top - 1 + Shift);
  const Doubles gain = {level, level, level, level}, shift = {Shift, Shift, Shift, Shift};
  const Doubles above = Doubles{} + (W::Top + 0.5), below = Doubles{} + (-W::Top - 1.5);
  const Longs high = {High, High, High, High}, low = {Low, Low, Low, Low};
  Longs clippedLanes = {0, 0, 0, 0};
  int i = 0;
  // A packed 24-bit group of four is stored sixteen bytes wide: the four
  // after its twelve fall on the next two samples, stored after it.
  const int vectorEnd = packed && Bytes == 3 ? n - 2 : n;
  for (; i + 4 <= vectorEnd; i += 4) {
    const Doubles x = Doubles{in[i], in[i + 1], in[i + 2], in[i + 3]} * gain;
    const Longs over = x >= above, under = x < below;  // a true comparison is -1
    const Doubles shifted = x + shift;
    Longs bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits & ~(over | under)) | (high & over) | (low & under);
    clippedLanes += over + under;
    if (packed && Bytes == 2) {
      const Shorts v = __builtin_convertvector(bits, Shorts);
      std::memcpy(packed + 2 * i, &v, 8);
    } else if (packed) {
      // The low three bytes of each lane's low word, side by side.
      const Words low4 = __builtin_convertvector(bits, Words);
      Octets octets;
      std::memcpy(&octets, &low4, sizeof octets);
      const Octets three = __builtin_shufflevector(octets, octets, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15);
      std::memcpy(packed + 3 * i, &three, sizeof three);
    } else {
      for (int j = 0; j < 4; ++j) words[i + j] = static_cast<std::uint32_t>(bits[j]);
    }
  }
  int clipped = static_cast<int>(-(clippedLanes[0] + clippedLanes[1] + clippedLanes[2] + clippedLanes[3]));
  for (; i < n; ++i) {
    const std::uint32_t word = W::Of(in[i] * level, clipped);
    if (packed) Put(packed + Bytes * i, word, Bytes);
    else words[i] = word;
  }
  return clipped;
}

// One instruction for four lanes with AVX2, two elsewhere: the same words.
QELTONE_TARGET_CLONES("avx2", "default")
int IntegerWords16(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed) {
  return IntegerWords<2>(in, n, level, words, packed);
}

QELTONE_TARGET_CLONES("avx2", "default")
int IntegerWords24(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed) {
  return IntegerWords<3>(in, n, level, words, packed);
}

}  // namespace sample_encoding

int SampleEncoder::Encode(const double* signal, std::int64_t frame, int count, std::uint8_t* out,
                          DitherSource& dither) const {
  return EncodeInOrder<std::endian::native>(E, Fading, signal, frame, count, out, dither);
}
