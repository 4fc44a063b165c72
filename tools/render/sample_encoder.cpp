/*
 * Turns a block of double samples into little-endian mono or stereo frames, as 32-bit float or
 * integer PCM. Fade and gain are applied first, then integer formats are dithered, rounded and
 * clamped before packing.
 */
#include "tools/render/sample_encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// Low byte first: -2 in three bytes becomes FE FF FF.
inline void Put(std::uint8_t* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Hashing the seed before the XOR keeps equal pairs such as 1,1 and 2,2 from cancelling to the
// same state.
DitherSource::DitherSource(std::uint64_t seed, std::uint64_t stretch) : state_(SplitMix(SplitMix(seed) ^ stretch)) {
  if (state_ == 0) state_ = 1;
}

void SampleEncoder::Encode(const double* signal, std::int64_t frame, int count, std::uint8_t* out,
                           DitherSource& dither) const {
  const FileFormat format = e_.Layout.Format;
  const int bytes = BytesPerSample(format);
  const bool stereo = e_.Layout.Channels == 2;
  const bool flat = fade_.Flat(frame, count);
  const double top = format == FileFormat::S16 ? 32767.0 : 8388607.0;
  for (int i = 0; i < count; ++i) {
    const double gain = flat ? 1.0 : fade_.Gain(frame + i);
    // For integer formats this product must already be in sample steps, since nothing later scales
    // it to full range.
    double x = signal[i] * gain * e_.Gain;
    std::uint32_t word;
    if (format == FileFormat::F32) {
      word = std::bit_cast<std::uint32_t>(static_cast<float>(x));
    } else {
      // Zero gain skips dither, so faded-out samples stay exactly zero.
      if (e_.Dither && gain != 0.0) x += dither.Next();
      // Clamping last stops dither from wrapping a peak: in S16, 32767.6 rounds to 32768 and is
      // held at 32767.
      const double rounded = std::clamp(std::nearbyint(x), -top - 1, top);
      word = static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded));
    }
    std::uint8_t* at = out + static_cast<std::ptrdiff_t>(i) * (stereo ? 2 * bytes : bytes);
    if (!stereo) {
      Put(at, word, bytes);
    } else {
      // A choice other than Left or Right writes the word to both channels.
      Put(at, e_.Channel == ChannelChoice::Right ? 0 : word, bytes);
      Put(at + bytes, e_.Channel == ChannelChoice::Left ? 0 : word, bytes);
    }
  }
}
