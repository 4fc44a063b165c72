// The sample encoder's rounding and clipping, against the rule written out
// plainly: round to nearest with ties to even (std::nearbyint in the default
// rounding mode), then hold at full scale, counting the held samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "signals/sample_encoder.h"

namespace {

std::int32_t Expected(double x, double top, int& clipped) {
  const double r = std::nearbyint(x);
  if (r > top || r < -top - 1) ++clipped;
  return static_cast<std::int32_t>(std::fmax(-top - 1, std::fmin(top, r)));
}

std::int32_t Read(const std::uint8_t* at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t{at[i]} << (8 * i);
  const int shift = 32 - 8 * bytes;
  return static_cast<std::int32_t>(v << shift) >> shift;
}

TEST(SampleEncoder, RoundsTiesToEvenAndHoldsAndCountsWhatLiesBeyondFullScale) {
  for (FileFormat format : {FileFormat::S16, FileFormat::S24}) {
    const int bytes = format == FileFormat::S16 ? 2 : 3;
    const double top = format == FileFormat::S16 ? 32767.0 : 8388607.0;
    SCOPED_TRACE(bytes * 8);
    // Around both bounds, ties, and far beyond.
    const std::vector<double> allValues = {0.5,       1.5,        -0.5,       -1.5,        2.5,     top - 0.5,  top,
                                           top + 0.49, top + 0.5, top + 0.51, top + 7,     1e300,   -top - 0.5, -top - 1,
                                           -top - 1.49, -top - 1.5, -top - 1.51, -1e300,    0.0,     123.456,    -7.5};
    // An odd count leaves a sample over from the four-frame steps, one a
    // multiple of four none; at two gains, and at full level or through
    // the per-frame path of a one-frame fade (frame 0 at gain 0, the rest
    // at full level).
    const std::vector<double> evenValues(allValues.begin(), allValues.end() - 1);
    for (const std::vector<double>* values : {&allValues, &evenValues}) {
      for (double gain : {1.0, 0.5}) {
        for (bool faded : {false, true}) {
          SCOPED_TRACE(testing::Message() << values->size() << " values at gain " << gain << (faded ? ", faded" : ""));
          const auto frames = static_cast<std::int64_t>(values->size());
          const Fade fade = faded ? Fade(4 * frames, 1) : Fade(frames, 0);
          const Encoding encoding{{format, 1, 44100}, ChannelChoice::Both, gain, false};
          const SampleEncoder encoder(encoding, fade);
          std::vector<std::uint8_t> out(values->size() * static_cast<std::size_t>(bytes) + 1, 0xAB);
          DitherSource dither(1, 0);
          const int clipped = encoder.Encode(values->data(), 0, static_cast<int>(frames), out.data(), dither);
          int expectedClipped = 0;
          for (std::size_t i = 0; i < values->size(); ++i) {
            const double x = (*values)[i] * (faded && i == 0 ? 0.0 : 1.0) * gain;
            EXPECT_EQ(Read(out.data() + i * static_cast<std::size_t>(bytes), bytes), Expected(x, top, expectedClipped))
                << "value " << (*values)[i];
          }
          EXPECT_EQ(clipped, expectedClipped);
          EXPECT_EQ(out.back(), 0xAB) << "wrote past the last frame";
        }
      }
    }
  }
}

}  // namespace
