#pragma once
// The five periodic waveforms of the program, computed in double precision
// from a 64-bit phase, so that deeper formats and levels get more than the
// 16-bit tables hold. The shapes are those of the tables: sine; square;
// triangle; the sawtooth that rises from 0 to the peak over each half cycle
// (negated in the second half); and the impulse pair, +1 where a cycle
// begins and -1 half a cycle later.
#include "signals/phase_law.h"
#include "signals/signal_source.h"
#include "synth/waveform.h"

// The RMS of a waveform of peak 1: sine 1/sqrt(2), square 1, triangle and
// sawtooth 1/sqrt(3); the impulse pair's depends on how many cycles a frame
// holds (two impulses a cycle).
double ShapeRms(WaveformKind kind, double cyclesPerFrame);

class PeriodicSource : public SignalSource {
 public:
  // `kind` is one of Sine, Square, Triangle, Sawtooth, Impulse; Noise throws
  // std::invalid_argument, and a value outside the six makes a sine.
  PeriodicSource(WaveformKind kind, const PhaseLaw& law) : Kind(PeriodicKind(kind)), Law(law) {}
  std::unique_ptr<SignalCursor> Open(std::int64_t frame) const override;
  // A constant frequency's phase is the sum of equal increments wherever it
  // is opened; a sweep's is taken afresh from its closed form.
  bool Seamless() const override { return Law.Kind == SweepKind::None; }
  // A sweep's phases are stepped on there without making the waveform.
  bool OpensWithin() const override { return true; }
  std::unique_ptr<SignalCursor> OpenWithin(std::int64_t stretch, std::int64_t offset) const override;
  // A constant frequency's from its samples over one near-period; a
  // sweep's from the shape (for impulses at the sweep's mean frequency).
  double Rms() const override;

 private:
  static WaveformKind PeriodicKind(WaveformKind kind);

  WaveformKind Kind;
  PhaseLaw Law;
};
