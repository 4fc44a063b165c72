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

class PeriodicSource : public SignalSource {
 public:
  // `kind` is one of Sine, Square, Triangle, Sawtooth, Impulse.
  PeriodicSource(WaveformKind kind, const PhaseLaw& law) : kind_(kind), law_(law) {}
  std::unique_ptr<SignalCursor> Open(std::int64_t frame) const override;

 private:
  WaveformKind kind_;
  PhaseLaw law_;
};
