#include "signals/phase_law.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signals/target_clones.h"

std::uint64_t PhaseFromCycles(double cycles) {
  double fraction = cycles - std::floor(cycles);
  double scaled = fraction * 0x1p64;
  return scaled >= 0x1p64 ? 0 : static_cast<std::uint64_t>(scaled);
}

namespace {

// Runs made side by side, one to a lane: eight doubles fill one AVX-512
// register, two AVX2 ones.
constexpr int Lanes = 8;
using Doubles = double __attribute__((vector_size(Lanes * sizeof(double))));
using Longs = std::int64_t __attribute__((vector_size(Lanes * sizeof(std::int64_t))));
using Words = std::uint64_t __attribute__((vector_size(Lanes * sizeof(std::uint64_t))));

// Lane j is run j: from its first increment `first[j]` on, each frame adds
// its increment as a fixed-point step (PhaseCursor::IncrementFixed, lane by
// lane) and multiplies it by `ratio`. Writes each frame's phase from its
// run's start to phases[j * LogRunFrames + k] (unless `phases` is null) and
// each run's whole sum to sums[j]. The same operations in the same order as
// one frame at a time, so the same values on any machine.
QELTONE_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void LogRuns(const double* first, double ratio, std::uint64_t* phases, std::uint64_t* sums) {
  Doubles increment;
  std::memcpy(&increment, first, sizeof increment);
  const Doubles by = Doubles{} + ratio, scale = Doubles{} + 0x1p63;
  Words sum = {};
  for (int k = 0; k < LogRunFrames; ++k) {
    if (phases)
      for (int j = 0; j < Lanes; ++j) phases[j * LogRunFrames + k] = sum[j];
    sum += reinterpret_cast<Words>(__builtin_convertvector(increment * scale, Longs)) << 1;
    increment = increment * by;
  }
  std::memcpy(sums, &sum, sizeof sum);
}

}  // namespace

std::int64_t PhaseCursor::LogGroups(std::uint64_t* phases, std::int64_t count) {
  constexpr int Group = Lanes * LogRunFrames;
  if (Sweep != SweepKind::Log || Frame % LogRunFrames != 0 || count < Group) return 0;
  std::int64_t done = 0;
  for (; count - done >= Group; done += Group) {
    double first[Lanes];
    for (int j = 0; j < Lanes; ++j) first[j] = LogIncrement(Frame + std::int64_t{j} * LogRunFrames);
    std::uint64_t sums[Lanes];
    std::uint64_t* group = phases ? phases + done : nullptr;
    LogRuns(first, Ratio, group, sums);
    for (int j = 0; j < Lanes; ++j) {
      if (group)
        for (int k = 0; k < LogRunFrames; ++k) group[j * LogRunFrames + k] += CurrentPhase;
      CurrentPhase += sums[j];
    }
    Frame += Group;
  }
  Increment = LogIncrement(Frame);
  return done;
}

void PhaseCursor::Phases(std::uint64_t* phases, int count) {
  const auto done = static_cast<int>(LogGroups(phases, count));
  Run(count - done, [at = phases + done](int i, std::uint64_t phase) { at[i] = phase; });
}

void PhaseCursor::Skip(std::int64_t count) {
  if (Sweep == SweepKind::None) {
    CurrentPhase += static_cast<std::uint64_t>(count) * FixedIncrement;
    Frame += count;
    return;
  }
  for (count -= LogGroups(nullptr, count); count > 0;) {
    const auto n = static_cast<int>(std::min<std::int64_t>(count, 1 << 20));
    Run(n, [](int, std::uint64_t) {});
    count -= n;
  }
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
