#include "signals/sample_encoder.h"

#include <algorithm>
#include <bit>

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

}  // namespace

DitherSource::DitherSource(std::uint64_t seed, std::uint64_t stretch) : state_(SplitMix(SplitMix(seed) ^ stretch)) {
  if (state_ == 0) state_ = 1;
}

namespace {

// Round to nearest, ties to even, for |x| < 2^51: adding 1.5 * 2^52 leaves
// no fraction bits, the same on every machine and without a library call.
inline std::int32_t Round(double x) {
  constexpr double Shift = 0x1.8p52;
  return static_cast<std::int32_t>(static_cast<std::int64_t>((x + Shift) - Shift));
}

// A sample beyond full scale is held at it and counted. Rounding first and
// holding the whole number after gives the bytes that holding first would;
// the bound before rounding only keeps a huge gain within the rounding's range.
template <int Bytes, bool Stereo, bool Float>
int EncodeAs(const double* signal, std::int64_t frame, int count, std::uint8_t* out, DitherSource& dither,
             const Fade& fade, const Encoding& e) {
  const bool flat = fade.Flat(frame, count);
  constexpr double Top = Bytes == 2 ? 32767.0 : 8388607.0;
  constexpr auto High = static_cast<std::int32_t>(Top), Low = -High - 1;
  int clipped = 0;
  for (int i = 0; i < count; ++i) {
    const double gain = flat ? 1.0 : fade.Gain(frame + i);
    double x = signal[i] * gain * e.Gain;
    std::uint32_t word;
    if constexpr (Float) {
      float f = static_cast<float>(x);
      if (f > 1.0f || f < -1.0f) {
        f = f > 0 ? 1.0f : -1.0f;
        ++clipped;
      }
      word = std::bit_cast<std::uint32_t>(f);
    } else {
      if (e.Dither && gain != 0.0) x += dither.Next();
      std::int32_t v = Round(std::clamp(x, -Top - 2, Top + 2));
      if (v > High || v < Low) {
        v = v > High ? High : Low;
        ++clipped;
      }
      word = static_cast<std::uint32_t>(v);
    }
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(i) * (Stereo ? 2 * Bytes : Bytes);
    if constexpr (!Stereo) {
      Put(at, word, Bytes);
    } else {
      Put(at, e.Channel == ChannelChoice::Right ? 0 : word, Bytes);
      Put(at + Bytes, e.Channel == ChannelChoice::Left ? 0 : word, Bytes);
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
