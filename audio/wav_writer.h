#pragma once
// WAV files of the tone: a fixed 46-byte RIFF/WAVE header (an 18-byte fmt
// chunk holding ToneFormat) and the oscillator's samples, written strictly
// front to back in large writes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/output_file.h"
#include "audio/tone_format.h"
#include "platform/core/result.h"
#include "synth/oscillator.h"

constexpr int WavHeaderBytes = 46;
// The largest n for which 2n + 38 still fits the 32-bit RIFF size.
constexpr std::int64_t MaxToneSamples = (std::int64_t{0xFFFFFFFF} - 38) / 2;

// The header of a file with no samples: RIFF size 38, data size 0.
extern const std::array<std::uint8_t, WavHeaderBytes> WavHeaderTemplate;
// The template with the sizes of n samples: 2n + 38 and 2n, in 32 bits.
std::array<std::uint8_t, WavHeaderBytes> WavHeaderFor(std::int64_t samples);

// Each write fails with one line, e.g. "cannot create /x/y.wav: Permission denied".

// Brings PhaseIncrement up to date from `frequencyText` (even when the file
// cannot be made), then writes SampleCountForDuration(durationSeconds)
// samples from the oscillator's current phase. The data goes to a nameless
// file that replaces `path` only once complete (platform::WholeFile), so a
// failed or killed save leaves no file and an existing one untouched, and
// no other name is made. A read-only file is refused as an ordinary open
// for writing would refuse it; a pipe or a device is written in place, and
// one that nothing reads from fails at once. A negative duration
// writes the empty 46-byte file; a duration whose data would not fit the
// 32-bit size fields is refused.
platform::Result WriteWavFile(Oscillator& oscillator, std::string_view frequencyText, const std::string& path,
                              double durationSeconds);

// The same bytes to an already open file descriptor (not closed here).
platform::Result WriteWavStream(Oscillator& oscillator, std::string_view frequencyText, int fd,
                                double durationSeconds);
