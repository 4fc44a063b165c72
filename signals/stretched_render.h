#pragma once
// A render cut into stretches of StretchFrames frames that worker threads
// make at the same time, handed on in order. The stretches are fixed by the
// frame count alone, so the bytes do not depend on the number of threads
// nor on how many stretches a thread makes side by side (a source may ask
// for several, StretchesTogether); what is made ahead of the writer is held
// within a budget of a few MiB, so memory grows neither with the duration
// nor with the number of cores.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "signals/signal_source.h"

class Signal;

constexpr std::int64_t StretchFrames = std::int64_t{1} << 19;
// A stretch is read from its source in blocks of this many frames.
constexpr int RenderBlockFrames = 4096;

// The threads a render may use, and what each does first. signals/ makes
// no system calls, so the program that knows the processors (cli/render)
// gives the threads a place: a new thread starts on the processor of the
// one that made it and may share it for milliseconds before it is moved.
struct RenderThreads {
  RenderThreads(int count) : Count(count) {}  // threads left where they start
  RenderThreads(int count, std::function<void(int thread)> place) : Count(count), Place(std::move(place)) {}
  int Count;
  std::function<void(int thread)> Place;  // on each thread with its number, 0 on the calling one; may be empty
};

// The largest magnitude among the first `frames` frames, on `workers` threads.
double MeasurePeak(const SignalSource& source, std::int64_t frames, const RenderThreads& workers);

// Takes the next piece of the encoded frames; false stops the render.
using ByteSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

struct RenderResult {
  bool Complete;              // false when the sink stopped it
  std::int64_t ClippedFrames; // frames beyond full scale, held at it
};

// The signal's encoded frames (no header), in order, to `sink`, made on
// `workers` threads. The signal must have a length.
RenderResult RenderStretches(const Signal& signal, const RenderThreads& workers, const ByteSink& sink);
