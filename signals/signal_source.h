#pragma once
// A signal that can be read from any frame on, so that separate stretches
// of one render can be made at the same time and still join seamlessly.
#include <cstdint>
#include <memory>

// Reads on from where it was opened, `count` frames at a time, each a double
// with ±1 as the waveform's own peak.
class SignalCursor {
 public:
  virtual ~SignalCursor() = default;
  virtual void Next(double* out, int count) = 0;
};

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // A cursor at `frame`, a stretch start (signals/stretched_render.h). Safe
  // to call from several threads at once.
  virtual std::unique_ptr<SignalCursor> Open(std::int64_t frame) const = 0;
  // Whether a cursor read on past a stretch start gives exactly what one
  // opened there gives, so that a signal made from its start need not be
  // opened afresh at each stretch.
  virtual bool Seamless() const { return false; }
  // The signal's RMS in the long run, from what makes it (a waveform's
  // shape, a generator's variance and its filter's gain), not measured.
  virtual double Rms() const = 0;
};
