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

DitherSource::DitherSource(std::uint64_t seed, std::uint64_t stretch) : state_(SplitMix(SplitMix(seed) ^ stretch)) {
  if (state_ == 0) state_ = 1;
}

namespace {

// A sample beyond full scale is held at it and counted. Rounding first and
// holding the whole number after gives the bytes that holding first would;
// the bound before rounding only keeps a huge gain within the rounding's range.
template <int Bytes, bool Float>
struct Word {
  static constexpr double Top = Bytes == 2 ? 32767.0 : 8388607.0;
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
      // library call. In doubles throughout and without branches, so that
      // it vectorises; the rounded value is whole, so holding it in doubles
      // holds the integer.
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

// Word::Of for integers, two frames at a time in plain IEEE arithmetic on
// two lanes (GCC's and Clang's vector types), so the same words on every
// machine, in fewer steps: x + 1.5 * 2^52 holds round(x) in its low bits,
// and since rounding is monotonic and the bounds are whole, holding x
// beyond [Low - 0.5, High + 0.5) at the bound is holding its rounded value
// there (High + 0.5 rounds up to the even High + 1).
template <int Bytes>
int IntegerWords(const double* in, int n, double level, std::uint32_t* words) {
  using Doubles = double __attribute__((vector_size(16)));
  using Longs = std::int64_t __attribute__((vector_size(16)));
  using W = Word<Bytes, false>;
  constexpr double Shift = 0x1.8p52;
  const Doubles gain = {level, level}, shift = {Shift, Shift};
  const Doubles above = {W::Top + 0.5, W::Top + 0.5}, below = {-W::Top - 1.5, -W::Top - 1.5};
  const Longs high = {std::bit_cast<std::int64_t>(W::Top + Shift), std::bit_cast<std::int64_t>(W::Top + Shift)};
  const Longs low = {std::bit_cast<std::int64_t>(-W::Top - 1 + Shift), std::bit_cast<std::int64_t>(-W::Top - 1 + Shift)};
  Longs clippedLanes = {0, 0};
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const Doubles x = Doubles{in[i], in[i + 1]} * gain;
    const Longs over = x >= above, under = x < below;  // a true comparison is -1
    Longs bits = std::bit_cast<Longs>(x + shift);
    bits = (bits & ~(over | under)) | (high & over) | (low & under);
    clippedLanes += over + under;
    words[i] = static_cast<std::uint32_t>(bits[0]);
    words[i + 1] = static_cast<std::uint32_t>(bits[1]);
  }
  int clipped = static_cast<int>(-(clippedLanes[0] + clippedLanes[1]));
  for (; i < n; ++i) words[i] = W::Of(in[i] * level, clipped);
  return clipped;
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
      } else {
        clipped += IntegerWords<Bytes>(in, n, level, words);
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
  const bool stereo = e_.Layout.Channels == 2;
  switch (e_.Layout.Format) {
    case FileFormat::S16:
      return stereo ? EncodeAs<2, true, false>(signal, frame, count, out, dither, fade_, e_)
                    : EncodeAs<2, false, false>(signal, frame, count, out, dither, fade_, e_);
    case FileFormat::S24:
      return stereo ? EncodeAs<3, true, false>(signal, frame, count, out, dither, fade_, e_)
                    : EncodeAs<3, false, false>(signal, frame, count, out, dither, fade_, e_);
    case FileFormat::F32:
      return stereo ? EncodeAs<4, true, true>(signal, frame, count, out, dither, fade_, e_)
                    : EncodeAs<4, false, true>(signal, frame, count, out, dither, fade_, e_);
  }
  return 0;
}
