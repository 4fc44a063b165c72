#pragma once
// A render cut into stretches of StretchFrames frames that worker threads
// make at the same time, written to the file in order. The stretches are
// fixed by the frame count alone, so the bytes do not depend on the number
// of threads; at most a few stretches are held at once, so memory does not
// grow with the duration.
#include <cstdint>

#include "tools/render/sample_encoder.h"
#include "tools/render/signal_source.h"

constexpr std::int64_t StretchFrames = std::int64_t{1} << 19;

// The largest magnitude among the first `frames` frames.
double MeasurePeak(const SignalSource& source, std::int64_t frames);

// The header and `frames` encoded frames to `fd`; false with errno set when
// a write fails.
bool WriteRender(const SignalSource& source, std::int64_t frames, const SampleEncoder& encoder,
                 const WavLayout& layout, std::uint64_t ditherSeed, int fd);
