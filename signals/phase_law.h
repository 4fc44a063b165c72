#pragma once
// Where a periodic waveform is in its cycle at each frame: a 64-bit phase
// (2^64 is one cycle) for a constant frequency or a sweep. A sweep is
// phase-continuous by construction, since the phase only ever adds the
// frame's increment, and it meets its start and end frequencies exactly at
// the first and last frame.
#include <cstdint>

enum class SweepKind { None, Linear, Log };

// A log sweep's increment is taken afresh from its closed form at every
// multiple of this many frames and multiplied on by the ratio between.
constexpr int LogRunFrames = 4096;

struct PhaseLaw {
  double StartCycles;        // cycles per frame at the first frame (f / rate)
  double EndCycles;          // at the last frame; for a sweep only
  SweepKind Kind;
  std::int64_t Frames;       // the length of the render
  std::uint64_t StartPhase;  // the phase of frame 0
};

// The fraction of `cycles` as a 64-bit phase.
std::uint64_t PhaseFromCycles(double cycles);

class PhaseCursor {
 public:
  PhaseCursor(const PhaseLaw& law, std::int64_t frame);
  std::uint64_t Phase() const { return CurrentPhase; }
  // The frame whose phase Phase() is.
  std::int64_t Position() const { return Frame; }
  // Calls visit(i, phase) for the next `count` frames and moves past them:
  // the same phases as `count` Steps, with the state in locals and the
  // kind of law decided once, not at every frame.
  template <typename Visit>
  void Run(int count, Visit visit) {
    switch (Sweep) {
      case SweepKind::None: RunAs<SweepKind::None>(count, visit); break;
      case SweepKind::Linear: RunAs<SweepKind::Linear>(count, visit); break;
      case SweepKind::Log: RunAs<SweepKind::Log>(count, visit); break;
    }
  }

  // The phases of the next `count` frames, the same as Run visits. A log
  // sweep's whole runs are made several at a time: each run's multiplies
  // start afresh from the closed form, so they need not wait on the run
  // before, and the runs' sums join by adding whole numbers.
  void Phases(std::uint64_t* phases, int count);

  // On past the next `count` frames, to the phase that many Steps reach.
  void Skip(std::int64_t count);

  // On to the next frame.
  void Step() {
    switch (Sweep) {
      case SweepKind::None: CurrentPhase += FixedIncrement; break;
      case SweepKind::Linear: CurrentPhase += IncrementFixed(Start + static_cast<double>(Frame) * Slope); break;
      case SweepKind::Log:
        CurrentPhase += IncrementFixed(Increment);
        // Multiplying on would let the rounding of the ratio add up; every
        // run the increment is taken afresh from its closed form.
        Increment = ((Frame + 1) & (LogRunFrames - 1)) == 0 ? LogIncrement(Frame + 1) : Increment * Ratio;
        break;
    }
    ++Frame;
  }

 private:
  // A sweep's increments stay within half a cycle, so they fit a signed
  // 64-bit fraction of half a cycle.
  static std::uint64_t IncrementFixed(double cycles) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles * 0x1p63)) << 1;
  }

  double LogIncrement(std::int64_t frame) const;
  // A log sweep's whole groups of runs within the next `count` frames, made
  // side by side from a run's start: their phases to `phases` (if not
  // null), and the cursor on past them. Returns how many frames that was.
  std::int64_t LogGroups(std::uint64_t* phases, std::int64_t count);

  template <SweepKind Kind, typename Visit>
  void RunAs(int count, Visit& visit) {
    std::uint64_t phase = CurrentPhase;
    std::int64_t frame = Frame;
    double increment = Increment;
    const std::uint64_t fixed = FixedIncrement;
    const double start = Start, slope = Slope, ratio = Ratio;
    for (int i = 0; i < count; ++i) {
      visit(i, phase);
      if constexpr (Kind == SweepKind::None) {
        phase += fixed;
      } else if constexpr (Kind == SweepKind::Linear) {
        phase += IncrementFixed(start + static_cast<double>(frame) * slope);
      } else {
        phase += IncrementFixed(increment);
        increment = ((frame + 1) & (LogRunFrames - 1)) == 0 ? LogIncrement(frame + 1) : increment * ratio;
      }
      ++frame;
    }
    CurrentPhase = phase;
    Frame = frame;
    Increment = increment;
  }

  SweepKind Sweep;
  std::uint64_t CurrentPhase;
  std::uint64_t FixedIncrement = 0;  // constant frequency
  double Start = 0, Slope = 0;       // linear: cycles per frame = Start + frame * Slope
  double Increment = 0, Ratio = 1;   // log: this frame's increment, and its ratio per frame
  double LogRatio = 0;
  std::int64_t Frame;
};
