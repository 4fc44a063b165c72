#pragma once
// A signal that can be read from any frame on, so that separate stretches
// of one render can be made at the same time and still join seamlessly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
  // Whether a cursor can be opened partway into a stretch without making
  // the frames before it (OpenWithin).
  virtual bool OpensWithin() const { return false; }
  // Where OpensWithin, a cursor `offset` frames into the stretch that
  // starts at `stretch`: the same values as Open(stretch) read on that far.
  virtual std::unique_ptr<SignalCursor> OpenWithin(std::int64_t /*stretch*/, std::int64_t /*offset*/) const {
    return nullptr;
  }
  // How many stretches one thread had best make side by side: more than one
  // where each value waits on the one before (a filter's recursion), so
  // that the recursions of several stretches keep the processor busy.
  virtual int StretchesTogether() const { return 1; }
  // Cursors at each of `frames` (stretch starts), to be read with NextTogether.
  virtual std::vector<std::unique_ptr<SignalCursor>> OpenTogether(std::span<const std::int64_t> frames) const {
    std::vector<std::unique_ptr<SignalCursor>> cursors;
    for (std::int64_t frame : frames) cursors.push_back(Open(frame));
    return cursors;
  }
  // Reads `count` frames from each of `cursors` (opened by this source) into
  // the matching `outs`, exactly as each cursor's own Next would.
  virtual void NextTogether(std::span<SignalCursor* const> cursors, std::span<double* const> outs, int count) const {
    for (std::size_t i = 0; i < cursors.size(); ++i) cursors[i]->Next(outs[i], count);
  }
  // The signal's RMS in the long run, from what makes it (a waveform's
  // shape, a generator's variance and its filter's gain), not measured.
  virtual double Rms() const = 0;
};
