// The renderer's signal options, measured on the files it writes: levels,
// spectra, sweep frequencies, fades, channels, headers as other programs
// read them, reproducibility and refused combinations.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/render_process.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A WAV file read by its chunks, samples in units of full scale
// (32767, 8388607 or 1.0 is 0 dBFS).
struct Wav {
  // These stay 0 when no "fmt " chunk was read. A FormatTag of 1 is integer PCM and 3 is float;
  // 0xFFFE means that the real code stands in SubFormat.
  int FormatTag = 0, Channels = 0, Rate = 0, Bits = 0, BlockAlign = 0, SubFormat = 0;
  // Left empty when the input is no WAV file or has no data chunk, which the tests take as the
  // sign that there is nothing to measure.
  std::vector<std::vector<double>> Channel;  // one vector a channel
};

// Reads up to four bytes, lowest first: 44 AC 00 00 in hex gives 44100. The cast to an unsigned
// byte matters, because a negative char would otherwise spread its sign over the higher bits.
std::uint32_t Le(const std::string& b, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(b[at + i])} << (8 * i);
  return v;
}

// Walks the chunks in file order and skips those it does not know. The data chunk is decoded with
// the fields of "fmt ", so that chunk has to come first. Input without the RIFF and WAVE marks
// gives an empty Wav.
Wav ReadWav(const std::string& b) {
  Wav w;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  // The RIFF size leaves out the mark and the size field itself, eight bytes together.
  EXPECT_EQ(Le(b, 4, 4), b.size() - 8) << "RIFF size";
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::uint32_t size = Le(b, at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      w.FormatTag = static_cast<int>(Le(b, body, 2));
      w.Channels = static_cast<int>(Le(b, body + 2, 2));
      w.Rate = static_cast<int>(Le(b, body + 4, 4));
      w.BlockAlign = static_cast<int>(Le(b, body + 12, 2));
      w.Bits = static_cast<int>(Le(b, body + 14, 2));
      // In the extensible layout the format code is the first two bytes of the sub-format
      // identifier, 24 bytes into the chunk.
      if (w.FormatTag == 0xFFFE) w.SubFormat = static_cast<int>(Le(b, body + 24, 2));
    } else if (id == "data") {
      EXPECT_EQ(body + size, b.size()) << "data size";
      const int bytes = w.Bits / 8;
      const bool isFloat = w.FormatTag == 3 || w.SubFormat == 3;
      w.Channel.assign(static_cast<size_t>(w.Channels), {});
      // Steps by whole frames, so a partial frame at the end would not be decoded.
      for (size_t i = body; i + static_cast<size_t>(w.BlockAlign) <= body + size; i += static_cast<size_t>(w.BlockAlign)) {
        for (int c = 0; c < w.Channels; ++c) {
          const std::uint32_t raw = Le(b, i + static_cast<size_t>(c * bytes), bytes);
          double v;
          if (isFloat) {
            float f;
            // The four bytes are the float's own bit pattern, so they are copied, not converted.
            std::memcpy(&f, &raw, 4);
            v = f;
          } else {
            const int shift = 32 - w.Bits;
            // Shifting up puts the sample's sign bit at bit 31, and shifting back down spreads it:
            // the 24-bit value FFFFFF becomes -1. The divisor is the largest positive value, so
            // the most negative sample comes out just below -1.0.
            v = static_cast<double>(static_cast<std::int32_t>(raw << shift) >> shift) / ((1 << (w.Bits - 1)) - 1);
          }
          w.Channel[static_cast<size_t>(c)].push_back(v);
        }
      }
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte that the size does
    // not count: a body of 5 bytes takes 6.
    at = body + size + (size & 1u);
  }
  return w;
}

double Db(double x) { return 20 * std::log10(x); }
// Silence gives minus infinity, the logarithm of zero.
double PeakDb(const std::vector<double>& s) {
  double p = 0;
  for (double v : s) p = std::max(p, std::fabs(v));
  return Db(p);
}
double RmsDb(const std::vector<double>& s) {
  double sum = 0;
  for (double v : s) sum += v * v;
  return 10 * std::log10(sum / static_cast<double>(s.size()));
}

// Adds a render-and-decode step to the process fixture, whose Render runs the program and whose
// Root is the folder in which the files land.
class RenderSignalTest : public RenderProcessTest {
 protected:
  // Renders to a file and reads it back; fails the test when it cannot.
  Wav RenderWav(std::vector<std::string> args) {
    args.insert(args.end(), {"-o", "s.wav"});
    RenderOutcome o = Render(args);
    EXPECT_EQ(o.ExitCode, 0) << o.Err;
    Wav w = ReadWav(testfiles::ReadFile(Root + "/s.wav"));
    // Removed at once, so that a later render that writes nothing cannot be mistaken for a good
    // one by reading the file of an earlier call.
    fs::remove(Root + "/s.wav");
    EXPECT_FALSE(w.Channel.empty());
    return w;
  }
};

// The RMS follows from the peak and the shape: 3.01 dB below it for a sine, 4.77 dB (a factor of
// the root of 3) for triangle and sawtooth, and equal to it for a square. An impulse wave at 1 kHz
// has two nonzero samples a cycle, 2000 of 44100, hence -13.43 dB. At 1102.5 Hz a quarter cycle is
// exactly 10 samples, so a sample falls on the sine's crest.
TEST_F(RenderSignalTest, LevelSetsThePeakAndEachWaveformsRms) {
  // Frequencies are chosen so that the samples meet each waveform's peak.
  struct Case {
    std::vector<std::string> Args;
    double PeakDb;
    double RmsDb;  // NAN: noise, whose RMS is not fixed by its peak
  } cases[] = {
      {{"--level", "-3", "--freq", "1102.5"}, -3, -3 - 3.0103},
      {{"--level", "-3", "--freq", "1102.5", "--dither", "--seed", "9"}, -3, -3 - 3.0103},
      {{"--level", "0", "--freq", "1102.5", "--format", "s24"}, 0, -3.0103},
      {{"--level", "-6", "--wave", "square", "--format", "f32"}, -6, -6},
      {{"--level", "-1", "--wave", "triangle", "--freq", "110.25"}, -1, -1 - 4.7712},
      {{"--level", "-10", "--wave", "sawtooth", "--freq", "10", "--rate", "48000"}, -10, -10 - 4.7712},
      {{"--level", "-20", "--wave", "impulse", "--freq", "1000"}, -20, -20 + 10 * std::log10(2000.0 / 44100)},
      {{"--level", "-2", "--wave", "noise", "--seed", "5"}, -2, NAN},
      {{"--level", "-1", "--wave", "pink", "--seed", "5", "--format", "s24"}, -1, NAN},
      {{"--level", "-0.5", "--wave", "brown", "--seed", "5", "--format", "f32", "--rate", "96000"}, -0.5, NAN},
      {{"--wave", "pink", "--seed", "5", "--duration", "30", "--level", "0"}, 0, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args = c.Args;
    // Two seconds unless the case names its own duration, as the last pink noise case does.
    if (std::find(args.begin(), args.end(), "--duration") == args.end()) args.insert(args.end(), {"--duration", "2"});
    Wav w = RenderWav(args);
    // RenderWav has already recorded the failure, so the loop moves on to the next case instead of
    // indexing an empty vector.
    if (w.Channel.empty()) continue;
    EXPECT_NEAR(PeakDb(w.Channel[0]), c.PeakDb, 0.01);
    if (!std::isnan(c.RmsDb)) {
      EXPECT_NEAR(RmsDb(w.Channel[0]), c.RmsDb, 0.01);
    }
  }
}

// RMS in dB relative to a full-scale sine (AES17), of frames [from, to).
double AesRmsDb(const std::vector<double>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += s[i] * s[i];
  // The factor 2 moves the zero point: a full-scale sine has a mean square of 0.5 and so reads 0
  // dB, while a full-scale square wave reads +3.01 dB.
  return 10 * std::log10(2 * sum / static_cast<double>(to - from));
}

TEST_F(RenderSignalTest, RmsLevelIsRelativeToAFullScaleSineForEachWaveform) {
  // Frequencies whose samples miss the peaks and steps too: a sawtooth's
  // samples at 1 kHz carry 0.015 dB less than its shape.
  struct Case {
    std::vector<std::string> Args;
    double RmsDb;
  } cases[] = {
      {{"--wave", "sine", "--rms", "-20", "--freq", "997"}, -20},
      {{"--wave", "sine", "--rms", "0", "--freq", "1000", "--format", "s24"}, 0},
      {{"--wave", "square", "--rms", "-3.5", "--freq", "440", "--format", "f32"}, -3.5},
      {{"--wave", "triangle", "--rms", "-12", "--freq", "997.3", "--rate", "96000"}, -12},
      {{"--wave", "sawtooth", "--rms", "-20", "--freq", "1000"}, -20},
      {{"--wave", "sawtooth", "--rms", "-6", "--freq", "20", "--rate", "48000", "--channel", "right"}, -6},
      {{"--wave", "sawtooth", "--rms", "-20", "--freq", "5000", "--phase", "0x80000000", "--dither", "--seed", "2"}, -20},
      // One cycle in the 10 s, too long a cycle to be sampled for its level.
      {{"--wave", "sawtooth", "--rms", "-20", "--freq", "0.1"}, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args = c.Args;
    // Ten seconds hold a whole number of cycles at each frequency listed, 9973 of them at 997.3 Hz
    // and one at 0.1 Hz, so no part cycle at the end shifts the average.
    args.insert(args.end(), {"--duration", "10"});
    Wav w = RenderWav(args);
    if (w.Channel.empty()) continue;
    // The last channel is the sole one in a mono file and the right one in the case that asks for
    // it, so it carries the tone either way.
    const std::vector<double>& s = w.Channel.back();
    EXPECT_NEAR(AesRmsDb(s, 0, s.size()), c.RmsDb, 0.01);
  }
}

TEST_F(RenderSignalTest, NoiseAtAnRmsLevelHoldsItOverTenSecondsWhateverTheDuration) {
  // 10 s of pink or brown noise vary in level by nature (their power lies in
  // few slow components: over 10 s windows some 0.08 dB for pink, 0.22 dB
  // for brown, one standard deviation), so those two hold their level over
  // the whole minute and each 10 s within that spread.
  struct Case {
    const char* Wave;
    const char* Format;
    const char* Rate;
    // The allowance for a single 10 s window; the whole minute is held to 0.1 dB for each kind of
    // noise.
    double WindowTolerance;
  } cases[] = {
      {"noise", "s16", "44100", 0.1},
      {"pink", "s16", "44100", 0.3},
      {"pink", "f32", "96000", 0.3},
      {"brown", "s24", "48000", 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Wave) + " " + c.Format + " " + c.Rate);
    Wav w = RenderWav({"--wave", c.Wave, "--rms", "-20", "--seed", "1", "--duration", "60", "--format", c.Format,
                       "--rate", c.Rate});
    if (w.Channel.empty()) continue;
    const std::vector<double>& s = w.Channel[0];
    const size_t window = static_cast<size_t>(10 * w.Rate);
    ASSERT_EQ(s.size(), 6 * window);
    EXPECT_NEAR(AesRmsDb(s, 0, s.size()), -20, 0.1);
    // Windows overlap by half, which gives 11 of them in the minute and also catches a level
    // change that straddles a 10 s boundary.
    for (size_t from = 0; from + window <= s.size(); from += window / 2)
      EXPECT_NEAR(AesRmsDb(s, from, from + window), -20, c.WindowTolerance) << "from frame " << from;
    // The level is set in one pass from what makes the noise, so a shorter
    // render of the same seed has the same samples where both run.
    if (std::string(c.Wave) == "pink") {
      Wav shorter = RenderWav({"--wave", c.Wave, "--rms", "-20", "--seed", "1", "--duration", "3", "--format",
                               c.Format, "--rate", c.Rate});
      if (shorter.Channel.empty()) continue;
      // Compares over the shorter render's length: the 3 s file must be the exact beginning of the
      // 60 s one. A level worked out from the requested duration would break this.
      EXPECT_TRUE(std::equal(shorter.Channel[0].begin(), shorter.Channel[0].end(), s.begin()));
    }
  }
}

TEST_F(RenderSignalTest, ClippedSamplesAreCountedAndReportedOnce) {
  // Pink noise at this RMS level has peaks beyond full scale, so some samples must be clipped.
  RenderOutcome loud = Render({"--wave", "pink", "--rms", "-3", "--seed", "1", "--duration", "15", "-o", "loud.wav"});
  EXPECT_EQ(loud.ExitCode, 0);
  EXPECT_EQ(std::count(loud.Err.begin(), loud.Err.end(), '\n'), 1) << loud.Err;
  // Searching backwards from position 0 can match at the very start alone, so this is a test for
  // the prefix.
  EXPECT_EQ(loud.Err.rfind("qeltone-render: ", 0), 0u) << loud.Err;
  EXPECT_NE(loud.Err.find("clipped"), std::string::npos) << loud.Err;
  // The count it gives is that of the samples held at full scale: all of
  // them but the few that came within half a step of it unclipped.
  const Wav w = ReadWav(testfiles::ReadFile(Root + "/loud.wav"));
  ASSERT_FALSE(w.Channel.empty());
  // Clipping upwards ends at 32767, read back as 1.0, and downwards at -32768, read back as
  // slightly less than -1.0, so the two limits differ.
  const auto atFullScale = std::count_if(w.Channel[0].begin(), w.Channel[0].end(),
                                         [](double v) { return v >= 1.0 || v <= -32768.0 / 32767; });
  // Reads the digits right behind the prefix and stops at the first other character, so the
  // message has to begin with the count.
  const long counted = std::atol(loud.Err.c_str() + std::string("qeltone-render: ").size());
  EXPECT_GT(counted, 0) << loud.Err;
  EXPECT_GE(atFullScale, counted);
  // One percent is the room for samples that reached the limit by rounding: with 5000 counted, up
  // to 5050 may stand at full scale.
  EXPECT_LE(atFullScale, counted + counted / 100);
  EXPECT_NE(loud.Err.find(" of " + std::to_string(w.Channel[0].size()) + " samples"), std::string::npos) << loud.Err;

  // The same noise 17 dB lower must pass without a word on standard error.
  RenderOutcome quiet = Render({"--wave", "pink", "--rms", "-20", "--seed", "1", "--duration", "15", "-o", "-"});
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Err, "");
}

// The slope of the power spectrum in dB per octave over 50 Hz to 10 kHz:
// Welch's average of Hann-windowed 8192-point spectra, summed into
// third-octave bands, with a straight line fitted to the band levels.
double SpectralSlope(const std::vector<double>& s, int rate) {
  // At 44100 Hz the bins are 5.4 Hz apart, so even the lowest third-octave band, from 50 Hz to 63
  // Hz, holds a few.
  constexpr int N = 8192;
  std::vector<double> power(N / 2 + 1, 0.0), window(N);
  for (int i = 0; i < N; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
  double* in = fftw_alloc_real(N);
  fftw_complex* out = fftw_alloc_complex(N / 2 + 1);
  // The plan is tied to these two buffers. Each segment is therefore written into the same input
  // array, and the buffers are freed after the plan.
  fftw_plan plan = fftw_plan_dft_r2c_1d(N, in, out, FFTW_ESTIMATE);
  // Segments advance by half their length, so samples that the Hann window fades out at the edge
  // of one segment weigh fully in the next.
  for (size_t start = 0; start + N <= s.size(); start += N / 2) {
    for (int i = 0; i < N; ++i) in[i] = s[start + static_cast<size_t>(i)] * window[i];
    fftw_execute(plan);
    // The sums are left unscaled. A constant factor moves all the band levels by the same number
    // of dB and does not change the slope.
    for (int k = 0; k <= N / 2; ++k) power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);

  std::vector<double> x, y;
  // The first centre lies a sixth of an octave above 50 Hz, so that the band begins at 50 Hz, and
  // the loop stops before a band's upper edge would pass 10 kHz.
  for (double centre = 50 * std::pow(2.0, 1.0 / 6); centre * std::pow(2.0, 1.0 / 6) <= 10000; centre *= std::cbrt(2.0)) {
    const double lo = centre * std::pow(2.0, -1.0 / 6), hi = centre * std::pow(2.0, 1.0 / 6);
    double sum = 0;
    int bins = 0;
    // Starts at bin 1, leaving out the constant part of the signal.
    for (int k = 1; k <= N / 2; ++k) {
      const double f = static_cast<double>(k) * rate / N;
      if (f >= lo && f < hi) sum += power[k], ++bins;
    }
    // A band without bins would mean a division by zero, so it gives no point to the fit.
    if (bins == 0) continue;
    x.push_back(std::log2(centre));
    // The mean per bin, not the sum: a band an octave higher has twice as many bins, so sums would
    // rise by 3 dB per octave and pink noise would look flat.
    y.push_back(10 * std::log10(sum / bins));
  }
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
  // The least-squares slope. With x in octaves and y in dB the result is already in dB per octave.
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST_F(RenderSignalTest, PinkAndBrownNoiseFallAtTheirSlope) {
  struct Case {
    const char* Wave;
    const char* Rate;
    // Power that falls as 1/f halves with each octave, -3.01 dB; power that falls as 1/f² drops to
    // a quarter, -6.02 dB.
    double DbPerOctave;
  } cases[] = {
      {"pink", "44100", -3.01}, {"brown", "44100", -6.02}, {"pink", "96000", -3.01}, {"brown", "48000", -6.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Wave) + " at " + c.Rate);
    Wav w = RenderWav({"--wave", c.Wave, "--rate", c.Rate, "--seed", "7", "--duration", "20", "--format", "f32"});
    if (w.Channel.empty()) continue;
    EXPECT_NEAR(SpectralSlope(w.Channel[0], w.Rate), c.DbPerOctave, 0.5);
  }
}

// The average frequency over [from, to) seconds from the upward zero
// crossings inside it, each placed by linear interpolation.
double CrossingFrequency(const std::vector<double>& s, int rate, double from, double to, double& first, double& last) {
  // Times cannot be negative, so -1 stands for "no crossing seen yet". The caller gets the first
  // and last crossing back to work out the expected value over the same span.
  first = last = -1;
  int crossings = 0;
  const auto begin = static_cast<size_t>(from * rate), end = std::min(s.size(), static_cast<size_t>(to * rate));
  // Begins at 1 at the earliest, because each step looks at the sample before.
  for (size_t i = std::max<size_t>(begin, 1); i < end; ++i) {
    // Zero counts as the upper side, so a sample that is exactly zero gives one crossing, not two.
    if (s[i - 1] < 0 && s[i] >= 0) {
      // With samples of -1 and then 3 the crossing is placed a quarter of a step after the first.
      // A square wave's jump from -1 to 1 puts it halfway.
      const double t = (static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i])) / rate;
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // The crossings bound one cycle fewer than their number, so the window has to hold at least two.
  return (crossings - 1) / (last - first);
}

TEST_F(RenderSignalTest, SweepFrequencyFollowsItsLawFromStartToEnd) {
  // 12 s: longer than one of the stretches the renderer makes separately.
  struct Case {
    const char* Wave;
    const char* Kind;
    double From, To;
    int Rate;
  } cases[] = {
      {"sine", "log", 100, 10000, 44100},     {"sine", "linear", 1000, 20, 48000},
      {"triangle", "log", 20, 20000, 96000},  {"square", "linear", 200, 5000, 44100},
      {"sawtooth", "log", 5000, 300, 88200},
  };
  constexpr double Seconds = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Wave) + " " + c.Kind + " " + std::to_string(c.From) + " -> " + std::to_string(c.To));
    Wav w = RenderWav({"--wave", c.Wave, "--sweep-kind", c.Kind, "--freq", std::to_string(c.From), "--sweep",
                       std::to_string(c.To), "--rate", std::to_string(c.Rate), "--duration", "12", "--format", "f32"});
    if (w.Channel.empty()) continue;
    const std::vector<double>& s = w.Channel[0];
    ASSERT_EQ(s.size(), static_cast<size_t>(Seconds * c.Rate));
    // The phase in cycles of the law itself, last frame at tEnd.
    const double tEnd = (static_cast<double>(s.size()) - 1) / c.Rate;
    // The integral of the frequency over time. For the linear case from 200 to 5000 Hz it gives
    // 2600 cycles per second of tEnd, the mean of the two ends. The logarithmic form divides by
    // the log of the ratio, so the two ends must differ, as they do in the cases above.
    auto cycles = [&](double t) {
      if (std::string(c.Kind) == "linear") return c.From * t + (c.To - c.From) * t * t / (2 * tEnd);
      const double k = std::log(c.To / c.From);
      return c.From * tEnd / k * std::expm1(k * t / tEnd);
    };
    // One second each at the start, around the middle and at the end, so that a wrong law shows
    // even if both end frequencies are right.
    for (double from : {0.0, Seconds / 2 - 0.5, Seconds - 1}) {
      double first, last;
      const double measured = CrossingFrequency(s, c.Rate, from, from + 1, first, last);
      // Averaged between the very crossings that were measured. The frequency moves within the
      // window, so comparing with its value at the window's middle would bring in an error of its
      // own.
      const double expected = (cycles(last) - cycles(first)) / (last - first);
      EXPECT_NEAR(measured / expected, 1.0, 1e-4) << "window from " << from << " s: " << measured << " Hz";
    }
    if (std::string(c.Wave) == "sine") {  // phase-continuous: no step larger than the fastest slope allows
      // A sine's steepest step is 2 pi f / rate times its amplitude, here the renderer's default
      // of -6.02 dB, about one half, with 1 % to spare. Sweeping up to 10 kHz at 44100 Hz allows
      // steps of about 0.72.
      const double limit = 2 * M_PI * std::max(c.From, c.To) / c.Rate * std::pow(10.0, -6.02 / 20) * 1.01;
      for (size_t i = 1; i < s.size(); ++i) ASSERT_LE(std::fabs(s[i] - s[i - 1]), limit) << "at frame " << i;
    }
  }
}

TEST_F(RenderSignalTest, FadesStartAndEndAtZeroAndRiseMonotonically) {
  struct Case {
    std::vector<std::string> Args;
    // The fade's milliseconds in frames at the case's rate: 50 ms at 44100 Hz is 2205, and 5 ms,
    // which would be 220.5, counts as 221.
    int FadeFrames;
    bool SquareEnvelope;  // |sample| is the fade's gain times the level
  } cases[] = {
      {{"--wave", "square", "--fade", "50"}, 2205, true},
      {{"--wave", "square", "--fade", "100", "--format", "f32", "--rate", "48000"}, 4800, true},
      {{"--wave", "square", "--fade", "10", "--format", "s24", "--rate", "96000", "--level", "-1"}, 960, true},
      {{"--wave", "sine", "--fade", "20", "--dither", "--seed", "3"}, 882, false},
      {{"--wave", "pink", "--fade", "20", "--dither", "--seed", "3", "--channel", "right"}, 882, false},
      {{"--wave", "noise", "--fade", "5", "--seed", "3", "--level", "-3"}, 221, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    Wav w = RenderWav(c.Args);
    if (w.Channel.empty()) continue;
    const std::vector<double>& s = w.Channel.back();
    // Keeps the two fades apart, so that the middle of the file is at full level and can serve as
    // the reference below.
    ASSERT_GT(s.size(), static_cast<size_t>(2 * c.FadeFrames));
    // Exactly zero, in the dithered cases too: dither must not leave a stray step in the first or
    // last frame.
    EXPECT_EQ(s.front(), 0.0);
    EXPECT_EQ(s.back(), 0.0);
    // The other waveforms move by themselves, so a smaller sample there says nothing about the
    // gain.
    if (!c.SquareEnvelope) continue;
    for (int i = 1; i <= c.FadeFrames; ++i) {
      ASSERT_GE(std::fabs(s[i]), std::fabs(s[i - 1])) << "fade in at " << i;
      // The same test mirrored: counted from the end of the file inwards, the magnitude must not
      // fall.
      ASSERT_GE(std::fabs(s[s.size() - 1 - i]), std::fabs(s[s.size() - i])) << "fade out at " << i;
    }
    // Half way through the fade the gain must be above 0.4, which rules out a fade that stays near
    // zero and jumps at its end.
    EXPECT_GT(std::fabs(s[static_cast<size_t>(c.FadeFrames) / 2]), 0.4 * std::fabs(s[s.size() / 2]));
    // Full level is reached exactly FadeFrames after the start, not a frame later.
    EXPECT_EQ(std::fabs(s[static_cast<size_t>(c.FadeFrames)]), std::fabs(s[s.size() / 2]));
  }
}

TEST_F(RenderSignalTest, StereoPutsTheToneInTheNamedChannel) {
  struct Case {
    const char* Channel;
    const char* Format;
    bool Left, Right;
  } cases[] = {
      {"left", "s16", true, false}, {"right", "s24", false, true}, {"both", "f32", true, true}, {"left", "f32", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Channel) + " " + c.Format);
    std::vector<std::string> args = {"--channels", "2", "--channel", c.Channel, "--format", c.Format, "--level", "-1"};
    // Float output is left out, as the renderer refuses dither for it.
    if (std::string(c.Format) != "f32") args.insert(args.end(), {"--dither", "--seed=2"});
    Wav w = RenderWav(args);
    if (w.Channel.empty()) continue;
    ASSERT_EQ(w.Channels, 2);
    EXPECT_EQ(w.BlockAlign, 2 * w.Bits / 8);
    for (int ch = 0; ch < 2; ++ch) {
      const bool tone = ch == 0 ? c.Left : c.Right;
      const auto& s = w.Channel[static_cast<size_t>(ch)];
      // Exact zeros are asked for although the integer cases are dithered, so dither may not reach
      // the channel without the tone.
      const bool silent = std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; });
      EXPECT_EQ(silent, !tone) << "channel " << ch;
      if (tone) {
        EXPECT_NEAR(PeakDb(s), -1, 0.01);
      }
    }
    // With the tone in both, the channels must match sample for sample and not just in level.
    if (c.Left && c.Right) {
      EXPECT_EQ(w.Channel[0], w.Channel[1]);
    }
  }
}

// Runs a shell command and returns its standard output, or an empty string if it cannot be
// started. The exit status is not looked at: callers add 2>&1, so that a complaint lands in the
// text and spoils the comparison.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST_F(RenderSignalTest, EachFormatAndRateReadsBackInSoxAndFfprobe) {
  struct Case {
    const char* Format;
    const char* Rate;
    const char* Channels;
    int FormatTag;
    const char* SoxEncoding;
    const char* FfprobeCodec;
  } cases[] = {
      {"s16", "44100", "1", 1, "Signed Integer PCM", "pcm_s16le"},
      {"s16", "48000", "2", 1, "Signed Integer PCM", "pcm_s16le"},
      {"s24", "88200", "1", 0xFFFE, "Signed Integer PCM", "pcm_s24le"},
      {"s24", "96000", "2", 0xFFFE, "Signed Integer PCM", "pcm_s24le"},
      {"f32", "44100", "2", 3, "Floating Point PCM", "pcm_f32le"},
      {"f32", "96000", "1", 3, "Floating Point PCM", "pcm_f32le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Rate + " " + c.Channels);
    ASSERT_EQ(Render({"--format", c.Format, "--rate", c.Rate, "--channels", c.Channels, "--duration", "0.5", "-o", "f.wav"})
                  .ExitCode,
              0);
    const std::string file = Root + "/f.wav";
    Wav w = ReadWav(testfiles::ReadFile(file));
    // The first digit in the format's name tells the width: '1' for s16, '2' for s24, and
    // otherwise f32 with 32 bits.
    const int bits = c.Format[1] == '1' ? 16 : c.Format[1] == '2' ? 24 : 32;
    EXPECT_EQ(w.FormatTag, c.FormatTag);
    EXPECT_EQ(w.BlockAlign, std::atoi(c.Channels) * bits / 8);
    // With the extensible header the sub-format has to say integer PCM, since the tag itself no
    // longer does.
    if (c.FormatTag == 0xFFFE) {
      EXPECT_EQ(w.SubFormat, 1);
    }
    // Half a second of frames: 22050 at 44100 Hz.
    const std::string frames = std::to_string(std::atoi(c.Rate) / 2);
    // soxi: rate, channels, bits, frames, encoding; and no warning about the header.
    EXPECT_EQ(Output("soxi -r '" + file + "' 2>&1"), std::string(c.Rate) + "\n");
    EXPECT_EQ(Output("soxi -c '" + file + "' 2>&1"), std::string(c.Channels) + "\n");
    EXPECT_EQ(Output("soxi -b '" + file + "' 2>&1"), std::to_string(bits) + "\n");
    EXPECT_EQ(Output("soxi -s '" + file + "' 2>&1"), frames + "\n");
    EXPECT_NE(Output("soxi -e '" + file + "' 2>&1").find(c.SoxEncoding), std::string::npos);
    // The duration is asked for in ticks of the stream's time base, which for WAV is one frame, so
    // it can be compared exactly without rounding to seconds.
    const std::string probe = Output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                                  "-of default=noprint_wrappers=1 '" + file + "' 2>&1");
    EXPECT_EQ(probe, "codec_name=" + std::string(c.FfprobeCodec) + "\nsample_rate=" + c.Rate + "\nchannels=" +
                         c.Channels + "\nduration_ts=" + frames + "\n");
    fs::remove(file);
  }
}

// Renders each command three times: to a file, to standard output and on a single processor. The
// first two also show that the header is the same when the output cannot be rewound.
TEST_F(RenderSignalTest, TheSameCommandGivesTheSameBytes) {
  const std::vector<std::vector<std::string>> commands = {
      {"--wave", "pink", "--seed", "11", "--duration", "15", "--format", "s24"},
      {"--wave", "brown", "--seed", "11", "--duration", "3", "--dither"},
      {"--wave", "noise", "--seed", "11", "--level", "-3", "--duration", "13", "--channel", "left"},
      {"--sweep", "20000", "--freq", "20", "--duration", "13", "--dither", "--seed", "4", "--fade", "30"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> a = args, b = args;
    a.insert(a.end(), {"-o", "a.wav"});
    b.insert(b.end(), {"-o", "-"});
    ASSERT_EQ(Render(a).ExitCode, 0);
    RenderOutcome second = Render(b);
    ASSERT_EQ(second.ExitCode, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(testfiles::ReadFile(Root + "/a.wav") == second.Out);
    // On one processor the stretches are made one after another: the same bytes.
    std::string command = "cd '" + Root + "' && taskset -c 0 '" + Binary + "'";
    // Each argument is put in single quotes for the shell, which holds as long as the cases above
    // contain no single quote themselves.
    for (const std::string& arg : args) command += " '" + arg + "'";
    ASSERT_EQ(std::system((command + " -o one.wav").c_str()), 0);
    EXPECT_TRUE(testfiles::ReadFile(Root + "/one.wav") == second.Out);
    fs::remove(Root + "/a.wav");
    fs::remove(Root + "/one.wav");
  }
}

// FNV-1a, 64 bits: enough to tell whether two renders' bytes differ.
std::uint64_t Fnv1a(const std::string& bytes) {
  // The multiplication is meant to overflow: unsigned arithmetic keeps the low 64 bits. Casting
  // each char to an unsigned byte keeps the hash the same whether or not char is signed.
  std::uint64_t h = 0xcbf29ce484222325u;
  for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3u;
  return h;
}

TEST_F(RenderSignalTest, EachOptionKeepsTheBytesOfTheFirstRelease) {
  // Files people have made must come out the same when made again: the
  // hashes of the first release's renders, across stretches, formats,
  // rates, levels, sweeps, fades, dither and channels.
  struct Case {
    std::vector<std::string> Args;
    // Taken over the whole output, so a changed header field breaks it as surely as a changed
    // sample.
    std::uint64_t Hash;
  } cases[] = {
      {{"--wave", "pink", "--seed", "5", "--duration", "13"}, 0x96182656632680d0u},
      {{"--wave", "pink", "--seed", "5", "--level", "-1", "--format", "s24", "--duration", "13", "--dither"}, 0x7a27154eb71e4e36u},
      {{"--wave", "brown", "--seed", "5", "--level", "-0.5", "--format", "f32", "--rate", "96000", "--duration", "6"}, 0x5b11df4f13214cc4u},
      {{"--wave", "brown", "--seed", "11", "--duration", "13", "--channels", "2"}, 0x9998b3eb21644d7eu},
      {{"--wave", "noise", "--seed", "11", "--level", "-3", "--duration", "13", "--channel", "left"}, 0x199613ac20e99268u},
      {{"--wave", "noise", "--seed", "3", "--rate", "48000", "--duration", "12", "--fade", "5"}, 0x929c2b36fd97c37bu},
      {{"--freq", "20", "--sweep", "20000", "--duration", "13", "--dither", "--seed", "4", "--fade", "30"}, 0xdf900dfe34c7c06cu},
      {{"--freq", "20", "--sweep", "20000", "--duration", "6", "--format", "s24", "--rate", "96000"}, 0x8161a8c04d857a26u},
      {{"--wave", "triangle", "--sweep-kind", "linear", "--freq", "20000", "--sweep", "20", "--duration", "6", "--rate", "88200", "--channels", "2"}, 0x62e8eabc8b97cf89u},
      {{"--wave", "sawtooth", "--sweep", "300", "--freq", "5000", "--rate", "88200", "--duration", "6", "--format", "f32", "--channel", "right"}, 0x5783ead4da5f738eu},
      {{"--wave", "square", "--freq", "997", "--fade", "10", "--format", "s24", "--rate", "96000", "--level", "-1", "--duration", "3"}, 0x6c822153a1c8d8c9u},
      {{"--wave", "impulse", "--freq", "30000", "--rate", "96000", "--duration", "2", "--level", "-1"}, 0x1335ad3c7c5ae18au},
      {{"--freq", "997", "--phase", "0x12345678", "--duration", "13", "--format", "s24", "--dither", "--seed", "1"}, 0xf3c9c65fe6c3dc7du},
      {{"--wave", "sine", "--freq", "1102.5", "--level", "0", "--format", "f32", "--duration", "2"}, 0x7e06ce01e5d6006du},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"-o", "-"});
    RenderOutcome o = Render(args);
    ASSERT_EQ(o.ExitCode, 0) << o.Err;
    EXPECT_EQ(Fnv1a(o.Out), c.Hash);
  }
}

TEST_F(RenderSignalTest, WithoutOutputTheFileTakesTheProposedName) {
  struct Case {
    std::vector<std::string> Args;
    // The short wave name and the start frequency, with 1000 Hz when none is given; a sweep's end
    // does not appear, nor does a frequency for noise. "Brown" giving brown.wav shows that the
    // wave's case is ignored.
    const char* Name;
  } cases[] = {
      {{"--level", "-3"}, "sin1000.wav"},
      {{"--wave", "triangle", "--freq", "440", "--sweep", "880"}, "tri440.wav"},
      {{"--wave", "pink", "--seed", "1"}, "pink.wav"},
      {{"--wave", "Brown", "--seed", "1", "--channels", "2"}, "brown.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--duration", "0.1"});
    RenderOutcome o = Render(args);
    EXPECT_EQ(o.ExitCode, 0) << o.Err;
    // With no -o the chosen name is all that goes to standard output, so a script can pick it up.
    EXPECT_EQ(o.Out, std::string(c.Name) + "\n");
    EXPECT_FALSE(ReadWav(testfiles::ReadFile(Root + "/" + c.Name)).Channel.empty());
  }
}

TEST_F(RenderSignalTest, BadCombinationsAreUsageErrorsAndWriteNothing) {
  struct Case {
    std::vector<std::string> Args;
    // Text the message must contain, mostly the option with the value as typed. The duration
    // limits come from the 32-bit sizes in a WAV header: 4294967296 bytes at 88200 a second last
    // 48695 whole seconds, and at 576000 a second 7456. Two fades of 600 ms do not fit into one
    // second, and 22050 Hz is half the default rate.
    const char* Named;
  } cases[] = {
      {{"--level", "3"}, "--level '3'"},
      {{"--level", "-3dB"}, "--level '-3dB'"},
      {{"--dither=yes"}, "'--dither' takes no value"},
      {{"--dither", "--format", "f32"}, "--dither"},
      {{"--wave", "noise", "--sweep", "2000"}, "--sweep"},
      {{"--wave", "pink", "--sweep", "2000"}, "--sweep"},
      {{"--sweep-kind", "log"}, "--sweep-kind needs --sweep"},
      {{"--sweep", "2000", "--sweep-kind", "cubic"}, "--sweep-kind 'cubic'"},
      {{"--sweep", "0"}, "sweep"},
      {{"--sweep", "30000"}, "22050 Hz"},
      {{"--sweep", "x"}, "--sweep 'x'"},
      {{"--fade", "600", "--duration", "1"}, "--fade"},
      {{"--fade", "-5"}, "--fade '-5'"},
      {{"--fade", "1e300"}, "--fade is too long"},
      {{"--fade", "1e308"}, "of 1e+308 ms each"},
      {{"--fade", "600.5", "--duration", "1"}, "of 600.5 ms each"},
      {{"--rms", "3"}, "--rms '3'"},
      {{"--rms", "-20dB"}, "--rms '-20dB'"},
      {{"--rms", "-20", "--level", "-3"}, "--level and --rms"},
      {{"--level", "-3", "--rms=-20"}, "--level and --rms"},
      {{"--channel", "middle"}, "--channel 'middle'"},
      {{"--channels", "1", "--channel", "left"}, "--channel"},
      {{"--channels", "3"}, "--channels '3'"},
      {{"--rate", "22050"}, "--rate '22050'"},
      {{"--format", "s8"}, "--format 's8'"},
      {{"--wave", "violet"}, "--wave 'violet'"},
      {{"--duration", "100000"}, "at most 48695 seconds"},
      {{"--duration", "20000", "--format", "s24", "--rate", "96000", "--channels", "2"}, "at most 7456 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Named);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"-o", "bad.wav"});
    RenderOutcome o = Render(args);
    EXPECT_EQ(o.ExitCode, 1);
    EXPECT_EQ(o.Err.rfind("qeltone-render: ", 0), 0u) << o.Err;
    EXPECT_NE(o.Err.find(c.Named), std::string::npos) << o.Err;
    EXPECT_EQ(std::count(o.Err.begin(), o.Err.end(), '\n'), 2) << o.Err;  // the message and the pointer to --help
    // Keeps the message short even for huge numbers: 1e308 written out in full would alone take
    // 309 digits.
    EXPECT_LT(o.Err.size(), 240u) << o.Err;
  }
  // Checked once after the whole loop: no case may leave anything in the folder, neither bad.wav
  // nor a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 0);
}

}  // namespace
