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
  // A cursor at `frame`. Safe to call from several threads at once.
  virtual std::unique_ptr<SignalCursor> Open(std::int64_t frame) const = 0;
};
