// The renderer makes a file in stretches, each opened at its first frame:
// every signal opened anywhere must continue the uninterrupted signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "signals/stretched_render.h"
#include "signals/coloured_noise.h"
#include "signals/periodic_source.h"
#include "signals/program_noise.h"

namespace {

std::vector<double> Read(const SignalSource& source, std::int64_t from, int count) {
  std::vector<double> out(static_cast<size_t>(count));
  auto cursor = source.Open(from);
  // In uneven pieces, as a cursor may be read.
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, 1000 + done % 3);
    cursor->Next(out.data() + done, n);
    done += n;
  }
  return out;
}

TEST(RenderStretch, AStretchOpenedAnywhereContinuesTheSignal) {
  constexpr std::int64_t Frames = 3 * StretchFrames;
  constexpr int Compare = 5000;
  const std::uint64_t phase = std::uint64_t{0x1234567} << 35;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SignalSource>()> make;
    double tolerance;  // of ±1 at the peak; 0 for the same values
  } cases[] = {
      {"pink", [] { return std::make_unique<ColouredNoise>(NoiseColour::Pink, 17, 44100); }, 1e-12},
      {"brown", [] { return std::make_unique<ColouredNoise>(NoiseColour::Brown, 17, 96000); }, 1e-12},
      {"program noise", [&] { return std::make_unique<ProgramNoise>(17, 99, Frames, StretchFrames); }, 0},
      {"sine", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Sine, PhaseLaw{1000.0 / 48000, 0, SweepKind::None, Frames, phase}); }, 0},
      {"log sweep", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Sine, PhaseLaw{20.0 / 44100, 20000.0 / 44100, SweepKind::Log, Frames, phase}); }, 1e-7},
      {"linear sweep", [&] { return std::make_unique<PeriodicSource>(WaveformKind::Triangle, PhaseLaw{20000.0 / 44100, 20.0 / 44100, SweepKind::Linear, Frames, phase}); }, 1e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = c.make();
    const std::vector<double> whole = Read(*source, 0, static_cast<int>(2 * StretchFrames + Compare));
    for (std::int64_t stretch : {std::int64_t{1}, std::int64_t{2}}) {
      const std::vector<double> part = Read(*source, stretch * StretchFrames, Compare);
      double worst = 0;
      for (int i = 0; i < Compare; ++i)
        worst = std::max(worst, std::fabs(part[static_cast<size_t>(i)] - whole[static_cast<size_t>(stretch * StretchFrames + i)]));
      EXPECT_LE(worst, c.tolerance) << "stretch " << stretch;
    }
  }
}

}  // namespace
