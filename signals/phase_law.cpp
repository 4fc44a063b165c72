#include "signals/phase_law.h"

#include <cmath>

std::uint64_t PhaseFromCycles(double cycles) {
  double fraction = cycles - std::floor(cycles);
  double scaled = fraction * 0x1p64;
  return scaled >= 0x1p64 ? 0 : static_cast<std::uint64_t>(scaled);
}

// At the start of a stretch the phase comes from the closed form of the sum
// of all increments before it; inside the stretch the increments are added
// one by one. Both are the same sum, so the stretches join.
PhaseCursor::PhaseCursor(const PhaseLaw& law, std::int64_t frame) : Sweep(law.Kind), Frame(frame) {
  const double n = static_cast<double>(frame);
  const double steps = law.Frames > 1 ? static_cast<double>(law.Frames - 1) : 1.0;
  double cycles = 0;
  switch (law.Kind) {
    case SweepKind::None:
      FixedIncrement = PhaseFromCycles(law.StartCycles);
      CurrentPhase = law.StartPhase + static_cast<std::uint64_t>(frame) * FixedIncrement;
      return;
    case SweepKind::Linear:
      Start = law.StartCycles;
      Slope = (law.EndCycles - law.StartCycles) / steps;
      cycles = n * Start + Slope * (n * (n - 1) / 2);
      break;
    case SweepKind::Log: {
      // Increments form a geometric series: c0 * r^k, with r^(frames-1) = c1/c0.
      const double logRatio = std::log(law.EndCycles / law.StartCycles) / steps;
      Start = law.StartCycles;
      LogRatio = logRatio;
      Ratio = std::exp(logRatio);
      Increment = LogIncrement(frame);
      cycles = logRatio == 0 ? n * law.StartCycles : law.StartCycles * std::expm1(n * logRatio) / std::expm1(logRatio);
      break;
    }
  }
  CurrentPhase = law.StartPhase + PhaseFromCycles(cycles);
}

double PhaseCursor::LogIncrement(std::int64_t frame) const {
  return Start * std::exp(static_cast<double>(frame) * LogRatio);
}
