// The sample encoder's rounding and clipping, against the rule written out
// plainly: round to nearest with ties to even (std::nearbyint in the default
// rounding mode), then hold at full scale, counting the held samples.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "signals/sample_encoder.h"
#include "signals/sample_encoder_loops.h"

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

// The loops a big-endian machine runs write each sample byte by byte; here
// they must give the bytes of the shipped (little-endian) loops, which store
// whole words, for every format, layout and path: full level, a gain, a
// fade, dither, and counts that leave a sample over from the four-frame
// steps and from the 512-frame chunks.
TEST(SampleEncoder, TheBigEndianLoopsWriteTheSameFileBytes) {
  std::vector<double> signal(1601);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (double& x : signal) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    x = static_cast<double>(static_cast<std::int64_t>(state) >> 11) * 0x1p-52 * 1.25;  // some beyond full scale
  }
  struct Case {
    FileFormat Format;
    int Channels;
    ChannelChoice Channel;
  };
  const Case cases[] = {{FileFormat::S16, 1, ChannelChoice::Both}, {FileFormat::S24, 1, ChannelChoice::Both},
                        {FileFormat::F32, 1, ChannelChoice::Both}, {FileFormat::S16, 2, ChannelChoice::Both},
                        {FileFormat::S24, 2, ChannelChoice::Left},  {FileFormat::F32, 2, ChannelChoice::Right}};
  for (const Case& c : cases) {
    for (int count : {1601, 1024, 3}) {
      for (double gain : {1.0, 0.3}) {
        for (bool dithered : {false, true}) {
          for (bool faded : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.Format) << " x" << c.Channels << ", " << count
                                            << " frames at gain " << gain << (dithered ? ", dithered" : "")
                                            << (faded ? ", faded" : ""));
            const Encoding e{{c.Format, c.Channels, 44100}, c.Channel, gain * FullScale(c.Format), dithered};
            const Fade fade = faded ? Fade(count, 100) : Fade(count, 0);
            const SampleEncoder encoder(e, fade);
            const std::size_t size = static_cast<std::size_t>(count * encoder.FrameBytes());
            std::vector<std::uint8_t> shipped(size + 4, 0xAB), big(size + 4, 0xAB);
            DitherSource shippedDither(7, 3), bigDither(7, 3);
            const int shippedClipped = encoder.Encode(signal.data(), 5, count, shipped.data(), shippedDither);
            const int bigClipped =
                EncodeInOrder<std::endian::big>(e, fade, signal.data(), 5, count, big.data(), bigDither);
            EXPECT_EQ(big, shipped);
            EXPECT_EQ(bigClipped, shippedClipped);
          }
        }
      }
    }
  }
}

}  // namespace
