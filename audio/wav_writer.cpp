#include "audio/wav_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "audio/output_file.h"
#include "platform/core/replace_file.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"

namespace {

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
  if (n > MaxSamples)
    return {platform::Result::Failure("duration too long: a WAV file holds at most " + std::to_string(MaxSamples) +
                                      " samples (" + std::to_string(MaxSamples / SampleRate) + " seconds)")};
  return {{}, n < 0 ? 0 : n};
}

// Data goes out in 1 MiB writes, the header inside the first: a system call
// and a page-cache pass per 8 KiB block cost as much as making the samples.
constexpr std::size_t WriteSamples = std::size_t{1} << 19;
static_assert(WavHeaderBytes % 2 == 0 && WriteSamples % BlockSamples == 0);

void ToLittleEndian(Sample* samples, std::size_t count) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      auto u = static_cast<std::uint16_t>(samples[i]);
      samples[i] = static_cast<Sample>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
}

// Header, then n samples, block after block into the write buffer; a block
// that straddles the buffer's end is made aside and split. errno tells why
// it failed.
bool WriteTone(Oscillator& oscillator, int fd, std::int64_t n) {
  std::array<std::uint8_t, WavHeaderBytes> header = WavHeaderTemplate;
  PutLe32(&header[42], static_cast<std::uint32_t>(2 * n));
  PutLe32(&header[4], static_cast<std::uint32_t>(2 * n + 38));

  const std::size_t capacity = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(WriteSamples), WavHeaderBytes / 2 + n + BlockSamples));
  std::vector<Sample> buffer(capacity);
  std::memcpy(buffer.data(), header.data(), header.size());
  std::size_t used = WavHeaderBytes / 2;
  // Each full buffer is handed to the disk as soon as it is written, so the
  // disk works while the next one is made instead of all at the final sync.
  off_t written = 0;
  auto flush = [&] {
    const auto bytes = static_cast<off_t>(2 * used);
    if (!platform::WriteAll(fd, buffer.data(), 2 * used)) return false;
    platform::StartWriteBack(fd, written, bytes);
    written += bytes;
    used = 0;
    return true;
  };

  std::array<Sample, BlockSamples> aside;
  for (std::int64_t remaining = n; remaining > 0; remaining -= BlockSamples) {
    const std::size_t take = remaining > BlockSamples ? BlockSamples : static_cast<std::size_t>(remaining);
    if (capacity - used >= BlockSamples) {
      oscillator.GenerateBlock(buffer.data() + used);
      ToLittleEndian(buffer.data() + used, take);
      used += take;
    } else {
      oscillator.GenerateBlock(aside.data());
      ToLittleEndian(aside.data(), take);
      const std::size_t first = std::min(take, capacity - used);
      std::copy_n(aside.begin(), first, buffer.begin() + static_cast<std::ptrdiff_t>(used));
      used += first;
      if (!flush()) return false;
      std::copy_n(aside.begin() + static_cast<std::ptrdiff_t>(first), take - first, buffer.begin());
      used = take - first;
    }
    if (used == capacity && !flush()) return false;
  }
  return used == 0 || flush();
}

}  // namespace

const std::array<std::uint8_t, WavHeaderBytes> WavHeaderTemplate = MakeTemplate();

platform::Result WriteWavStream(Oscillator& oscillator, std::string_view frequencyText, int fd,
                                double durationSeconds) {
  UpdateIncrement(oscillator, frequencyText);
  const platform::ResultOf<std::int64_t> n = CountSamples(durationSeconds);
  if (!n.Ok) return n;
  if (!WriteTone(oscillator, fd, n.Value)) return {false, std::string("cannot write: ") + std::strerror(errno)};
  return {};
}

platform::Result WriteWavFile(Oscillator& oscillator, std::string_view frequencyText, const std::string& path,
                              double durationSeconds) {
  UpdateIncrement(oscillator, frequencyText);
  const platform::ResultOf<std::int64_t> n = CountSamples(durationSeconds);
  if (!n.Ok) return n;
  const std::int64_t count = n.Value;
  return WriteWholeFile(path, count > 0 ? WavHeaderBytes + 2 * count : 0,
                        [&oscillator, count](int fd) { return WriteTone(oscillator, fd, count); });
}
