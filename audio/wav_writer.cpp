/*
 * Turns a frequency text and a duration into a WAV: the oscillator's increment is brought up to
 * date, the duration becomes a checked sample count, and WriteWavTone sends header and samples to
 * a descriptor. The stream and file entry points share these steps and differ in the target: a
 * descriptor the caller opened, or a path handed to WriteWholeFile. Headers are copies of one
 * constant template in which the two size fields alone change per tone.
 */
#include "audio/wav_writer.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/output_file.h"
#include "audio/wav_tone_bytes.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"

namespace {

// Shifts rather than a copy of the integer's memory, so the low byte comes first on a machine of
// either byte order: 38 is stored as 26 00 00 00 in hex.
constexpr void PutLe32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v >> 16);
  at[3] = static_cast<std::uint8_t>(v >> 24);
}

constexpr void PutLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::array<std::uint8_t, WavHeaderBytes> MakeTemplate() {
  std::array<std::uint8_t, WavHeaderBytes> h{};
  auto put = [&](int at, const char* tag) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(tag[i]);
  };
  put(0, "RIFF");
  // Counts what follows the first 8 bytes: 4 for "WAVE", 8 + 18 for the fmt chunk and 8 for the
  // head of the data chunk.
  PutLe32(&h[4], 38);
  put(8, "WAVE");
  put(12, "fmt ");
  PutLe32(&h[16], 18);
  PutLe16(&h[20], ToneFormat.wFormatTag);
  PutLe16(&h[22], ToneFormat.nChannels);
  PutLe32(&h[24], ToneFormat.nSamplesPerSec);
  PutLe32(&h[28], ToneFormat.nAvgBytesPerSec);
  PutLe16(&h[32], ToneFormat.nBlockAlign);
  PutLe16(&h[34], ToneFormat.wBitsPerSample);
  PutLe16(&h[36], ToneFormat.cbSize);
  put(38, "data");
  PutLe32(&h[42], 0);
  return h;
}

constexpr std::int64_t MaxSamples = MaxToneSamples;

// The sample count for the duration, or an error for one too long for the
// format. A negative count is written as an empty file.
platform::ResultOf<std::int64_t> CountSamples(double durationSeconds) {
  const std::int64_t n = SampleCountForDuration(durationSeconds);
  // Checked before WavHeaderFor narrows the sizes to 32 bits: 2147483628 samples give a RIFF size
  // of 4294967294, and one more would wrap it to 0.
  if (n > MaxSamples)
    return {platform::Result::Failure("duration too long: a WAV file holds at most " + std::to_string(MaxSamples) +
                                      " samples (" + std::to_string(MaxSamples / SampleRate) + " seconds)")};
  return {{}, n < 0 ? 0 : n};
}

}  // namespace

const std::array<std::uint8_t, WavHeaderBytes> WavHeaderTemplate = MakeTemplate();

std::array<std::uint8_t, WavHeaderBytes> WavHeaderFor(std::int64_t samples) {
  std::array<std::uint8_t, WavHeaderBytes> header = WavHeaderTemplate;
  PutLe32(&header[42], static_cast<std::uint32_t>(2 * samples));
  PutLe32(&header[4], static_cast<std::uint32_t>(2 * samples + 38));
  return header;
}

platform::Result WriteWavStream(Oscillator& oscillator, std::string_view frequencyText, int fd,
                                double durationSeconds) {
  UpdateIncrement(oscillator, frequencyText);
  const platform::ResultOf<std::int64_t> n = CountSamples(durationSeconds);
  if (!n.Ok) return n;
  if (!WriteWavTone<std::endian::native>(oscillator, fd, n.Value))
    return {false, std::string("cannot write: ") + std::strerror(errno)};
  return {};
}

platform::Result WriteWavFile(Oscillator& oscillator, std::string_view frequencyText, const std::string& path,
                              double durationSeconds) {
  UpdateIncrement(oscillator, frequencyText);
  const platform::ResultOf<std::int64_t> n = CountSamples(durationSeconds);
  if (!n.Ok) return n;
  const std::int64_t count = n.Value;
  // An empty tone asks for no space up front, though its 46 header bytes are still written; 100
  // samples ask for 246.
  return WriteWholeFile(path, count > 0 ? WavHeaderBytes + 2 * count : 0, [&oscillator, count](int fd) {
    return WriteWavTone<std::endian::native>(oscillator, fd, count);
  });
}
