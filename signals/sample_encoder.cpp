#include "signals/sample_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

inline void Put(std::uint8_t* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// All four bytes of `v`, little-endian, in one store where the machine is
// little-endian: a 24-bit sample so written spills one byte into the next
// sample, which that sample's own store then overwrites.
inline void PutFour(std::uint8_t* at, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) std::memcpy(at, &v, 4);
  else Put(at, v, 4);
}

}  // namespace

DitherSource::DitherSource(std::uint64_t seed, std::uint64_t stretch) : State(SplitMix(SplitMix(seed) ^ stretch)) {
  if (State == 0) State = 1;
}

namespace {

// A sample beyond full scale is held at it and counted. Rounding first and
// holding the whole number after gives the bytes that holding first would;
// the bound before rounding only keeps a huge gain within the rounding's range.
template <int Bytes, bool Float>
struct Word {
  static constexpr double Top = FullScale(Bytes == 2 ? FileFormat::S16 : FileFormat::S24);
  static constexpr auto High = static_cast<std::int32_t>(Top), Low = -High - 1;

  static std::uint32_t Of(double x, int& clipped) {
    if constexpr (Float) {
      float f = static_cast<float>(x);
      if (f > 1.0f || f < -1.0f) {
        f = f > 0 ? 1.0f : -1.0f;
        ++clipped;
      }
      return std::bit_cast<std::uint32_t>(f);
    } else {
      // Round to nearest, ties to even, for |x| < 2^51: adding 1.5 * 2^52
      // leaves no fraction bits, the same on every machine and without a
      // library call; the rounded value is whole, so holding it in doubles
      // holds the integer. (IntegerWords does the same four at a time.)
      constexpr double Shift = 0x1.8p52;
      x = x < -Top - 2 ? -Top - 2 : x;
      x = x > Top + 2 ? Top + 2 : x;
      const double rounded = (x + Shift) - Shift;
      double held = rounded < -Top - 1 ? -Top - 1 : rounded;
      held = held > Top ? Top : held;
      clipped += held != rounded;
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(held));
    }
  }
};

// Word::Of for integers, four frames at a time in plain IEEE arithmetic on
// four lanes (GCC's and Clang's vector types), so the same words on every
// machine, in fewer steps: x + 1.5 * 2^52 holds round(x) in its low bits,
// and since rounding is monotonic and the bounds are whole, holding x
// beyond [Low - 0.5, High + 0.5) at the bound is holding its rounded value
// there (High + 0.5 rounds up to the even High + 1). With `packed`, mono
// samples go straight there as the file's bytes instead of to `words`
// (a 24-bit one is stored four bytes wide, the fourth overwritten by the
// next sample, so the last is left to the bytewise end).
template <int Bytes>
[[gnu::always_inline]] inline int IntegerWords(const double* in, int n, double level, std::uint32_t* words,
                                               std::uint8_t* packed) {
  using Doubles = double __attribute__((vector_size(32)));
  using Longs = std::int64_t __attribute__((vector_size(32)));
  using Shorts = std::int16_t __attribute__((vector_size(8)));
  using W = Word<Bytes, false>;
  constexpr double Shift = 0x1.8p52;
  constexpr std::int64_t High = std::bit_cast<std::int64_t>(W::Top + Shift);
  constexpr std::int64_t Low = std::bit_cast<std::int64_t>(-W::Top - 1 + Shift);
  const Doubles gain = {level, level, level, level}, shift = {Shift, Shift, Shift, Shift};
  const Doubles above = Doubles{} + (W::Top + 0.5), below = Doubles{} + (-W::Top - 1.5);
  const Longs high = {High, High, High, High}, low = {Low, Low, Low, Low};
  Longs clippedLanes = {0, 0, 0, 0};
  int i = 0;
  const int vectorEnd = packed && Bytes == 3 ? n - 1 : n;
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
      for (int j = 0; j < 4; ++j) PutFour(packed + 3 * (i + j), static_cast<std::uint32_t>(bits[j]));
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
__attribute__((target_clones("avx2", "default")))
int IntegerWords16(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed) {
  return IntegerWords<2>(in, n, level, words, packed);
}

__attribute__((target_clones("avx2", "default")))
int IntegerWords24(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed) {
  return IntegerWords<3>(in, n, level, words, packed);
}

// Frames are encoded a chunk at a time: the words first, in a loop with
// nothing else in it (at full level and without dither, the common case,
// the compiler makes it vector code), then their bytes.
constexpr int ChunkFrames = 512;

template <int Bytes, bool Stereo, bool Float>
int EncodeAs(const double* signal, std::int64_t frame, int count, std::uint8_t* out, DitherSource& dither,
             const Fade& fade, const Encoding& e) {
  using W = Word<Bytes, Float>;
  const bool flat = fade.Flat(frame, count);
  const bool dithered = !Float && e.Dither;
  const double level = e.Gain;
  std::uint32_t words[ChunkFrames];
  int clipped = 0;
  for (int base = 0; base < count; base += ChunkFrames) {
    const int n = std::min(ChunkFrames, count - base);
    const double* in = signal + base;
    if (flat && !dithered) {
      if constexpr (Float) {
        for (int i = 0; i < n; ++i) words[i] = W::Of(in[i] * level, clipped);
      } else if constexpr (!Stereo && std::endian::native == std::endian::little) {
        // Little-endian words are the mono file's bytes.
        std::uint8_t* at = out + Bytes * static_cast<std::ptrdiff_t>(base);
        clipped += Bytes == 2 ? IntegerWords16(in, n, level, nullptr, at) : IntegerWords24(in, n, level, nullptr, at);
        continue;
      } else if constexpr (Bytes == 2) {
        clipped += IntegerWords16(in, n, level, words, nullptr);
      } else {
        clipped += IntegerWords24(in, n, level, words, nullptr);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const double gain = flat ? 1.0 : fade.Gain(frame + base + i);
        double x = in[i] * gain * level;
        if (dithered && gain != 0.0) x += dither.Next();
        words[i] = W::Of(x, clipped);
      }
    }
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(base) * (Stereo ? 2 * Bytes : Bytes);
    // Every sample but the chunk's last is followed by another.
    if constexpr (!Stereo) {
      for (int i = 0; i + 1 < n; ++i, at += Bytes) PutFour(at, words[i]);
      Put(at, words[n - 1], Bytes);
    } else {
      const std::uint32_t keepLeft = e.Channel == ChannelChoice::Right ? 0 : ~0u;
      const std::uint32_t keepRight = e.Channel == ChannelChoice::Left ? 0 : ~0u;
      for (int i = 0; i + 1 < n; ++i, at += 2 * Bytes) {
        PutFour(at, words[i] & keepLeft);
        PutFour(at + Bytes, words[i] & keepRight);
      }
      PutFour(at, words[n - 1] & keepLeft);
      Put(at + Bytes, words[n - 1] & keepRight, Bytes);
    }
  }
  return clipped;
}

}  // namespace

int SampleEncoder::Encode(const double* signal, std::int64_t frame, int count, std::uint8_t* out,
                          DitherSource& dither) const {
  const bool stereo = E.Layout.Channels == 2;
  switch (E.Layout.Format) {
    case FileFormat::S16:
      return stereo ? EncodeAs<2, true, false>(signal, frame, count, out, dither, Fading, E)
                    : EncodeAs<2, false, false>(signal, frame, count, out, dither, Fading, E);
    case FileFormat::S24:
      return stereo ? EncodeAs<3, true, false>(signal, frame, count, out, dither, Fading, E)
                    : EncodeAs<3, false, false>(signal, frame, count, out, dither, Fading, E);
    case FileFormat::F32:
      return stereo ? EncodeAs<4, true, true>(signal, frame, count, out, dither, Fading, E)
                    : EncodeAs<4, false, true>(signal, frame, count, out, dither, Fading, E);
  }
  return 0;
}
