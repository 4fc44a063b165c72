#pragma once
// From the signal (±1 at the waveform's peak) to the file's frames: the
// fade, the level's gain, triangular dither for the integer formats, the
// rounding and the channel layout, little-endian.
#include <cstdint>

#include "signals/fade.h"
#include "signals/wav_layout.h"

enum class ChannelChoice { Both, Left, Right };  // mono files use Both

struct Encoding {
  WavLayout Layout;
  ChannelChoice Channel;
  double Gain;     // signal to file units: 32767 is 0 dBFS in 16 bits, 8388607 in 24, 1.0 in float
  bool Dither;     // integer formats only
};

// Triangular (TPDF) dither of ±1 step: the sum of two uniform draws of a
// 64-bit xorshift generator seeded per stretch, so stretches made in any
// order give the same bytes.
class DitherSource {
 public:
  DitherSource(std::uint64_t seed, std::uint64_t stretch);
  double Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    const double a = static_cast<double>(State >> 32) * 0x1p-32;
    const double b = static_cast<double>(State & 0xFFFFFFFFu) * 0x1p-32;
    return a - b;
  }

 private:
  std::uint64_t State;
};

class SampleEncoder {
 public:
  SampleEncoder(const Encoding& encoding, const Fade& fade) : E(encoding), Fading(fade) {}
  int FrameBytes() const { return E.Layout.Channels * BytesPerSample(E.Layout.Format); }
  // Whether encoding draws from the dither source, whose draws go on from
  // a stretch's first frame.
  bool Dithers() const { return E.Dither && E.Layout.Format != FileFormat::F32; }
  // Encodes `count` frames starting at `frame` into `out`; returns how many
  // were beyond full scale and were held at it. A frame the fade holds at
  // exactly 0 gets no dither, so a faded file starts and ends at 0.
  int Encode(const double* signal, std::int64_t frame, int count, std::uint8_t* out, DitherSource& dither) const;

 private:
  Encoding E;
  Fade Fading;
};
