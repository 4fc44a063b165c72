#pragma once
// The sample encoder's loops. The file is little-endian on every machine;
// the machine's byte order is a template argument rather than a test inside
// the loops, so that the big-endian branch is compiled, and tested, on
// little-endian machines too.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "signals/sample_encoder.h"

namespace sample_encoding {

inline void Put(std::uint8_t* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// All four bytes of `v`, little-endian: in one store where the machine
// (`Order`) is little-endian. A 24-bit sample so written spills one byte
// into the next sample, which that sample's own store then overwrites.
template <std::endian Order>
inline void PutFour(std::uint8_t* at, std::uint32_t v) {
  if constexpr (Order == std::endian::little) std::memcpy(at, &v, 4);
  else Put(at, v, 4);
}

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

// IntegerWords at two and three bytes (sample_encoder.cpp, one instruction
// for four lanes with AVX2, two elsewhere: the same words).
int IntegerWords16(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed);
int IntegerWords24(const double* in, int n, double level, std::uint32_t* words, std::uint8_t* packed);

// Frames are encoded a chunk at a time: the words first, in a loop with
// nothing else in it (at full level and without dither, the common case,
// the compiler makes it vector code), then their bytes.
constexpr int ChunkFrames = 512;

template <int Bytes, bool Stereo, bool Float, std::endian Order>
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
      } else if constexpr (!Stereo && Order == std::endian::little) {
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
      for (int i = 0; i + 1 < n; ++i, at += Bytes) PutFour<Order>(at, words[i]);
      Put(at, words[n - 1], Bytes);
    } else {
      const std::uint32_t keepLeft = e.Channel == ChannelChoice::Right ? 0 : ~0u;
      const std::uint32_t keepRight = e.Channel == ChannelChoice::Left ? 0 : ~0u;
      for (int i = 0; i + 1 < n; ++i, at += 2 * Bytes) {
        PutFour<Order>(at, words[i] & keepLeft);
        PutFour<Order>(at + Bytes, words[i] & keepRight);
      }
      PutFour<Order>(at, words[n - 1] & keepLeft);
      Put(at + Bytes, words[n - 1] & keepRight, Bytes);
    }
  }
  return clipped;
}

}  // namespace sample_encoding

// SampleEncoder::Encode on a machine of byte order `Order`.
template <std::endian Order>
int EncodeInOrder(const Encoding& e, const Fade& fade, const double* signal, std::int64_t frame, int count,
                  std::uint8_t* out, DitherSource& dither) {
  using namespace sample_encoding;
  const bool stereo = e.Layout.Channels == 2;
  switch (e.Layout.Format) {
    case FileFormat::S16:
      return stereo ? EncodeAs<2, true, false, Order>(signal, frame, count, out, dither, fade, e)
                    : EncodeAs<2, false, false, Order>(signal, frame, count, out, dither, fade, e);
    case FileFormat::S24:
      return stereo ? EncodeAs<3, true, false, Order>(signal, frame, count, out, dither, fade, e)
                    : EncodeAs<3, false, false, Order>(signal, frame, count, out, dither, fade, e);
    case FileFormat::F32:
      return stereo ? EncodeAs<4, true, true, Order>(signal, frame, count, out, dither, fade, e)
                    : EncodeAs<4, false, true, Order>(signal, frame, count, out, dither, fade, e);
  }
  return 0;
}
