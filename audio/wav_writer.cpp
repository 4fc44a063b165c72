#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// The largest n for which 2n + 38 still fits the 32-bit RIFF size.
constexpr std::int64_t MaxSamples = (std::int64_t{0xFFFFFFFF} - 38) / 2;

std::string Describe(const char* what, const std::string& path, int error) {
  // A pipe that no program reads from.
  if (error == ENXIO) return std::string(what) + " " + path + ": nothing is reading from it";
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The sample count for the duration, or an error for one too long for the
// format. A negative count is written as an empty file.
platform::ResultOf<std::int64_t> CountSamples(double durationSeconds) {
  const std::int64_t n = SampleCountForDuration(durationSeconds);
  if (n > MaxSamples)
    return {platform::Result::Failure("duration too long: a WAV file holds at most " + std::to_string(MaxSamples) +
                                      " samples (" + std::to_string(MaxSamples / SampleRate) + " seconds)")};
  return {{}, n < 0 ? 0 : n};
}

// Header, then whole blocks, the last one cut: every write but the header
// and the last is one full 8192-byte buffer. errno tells why it failed.
bool WriteTone(Oscillator& oscillator, int fd, std::int64_t n) {
  std::array<std::uint8_t, WavHeaderBytes> header = WavHeaderTemplate;
  PutLe32(&header[42], static_cast<std::uint32_t>(2 * n));
  PutLe32(&header[4], static_cast<std::uint32_t>(2 * n + 38));
  if (!platform::WriteAll(fd, header.data(), header.size())) return false;

  std::array<Sample, BlockSamples> block;
  for (std::int64_t remaining = n; remaining > 0; remaining -= BlockSamples) {
    oscillator.GenerateBlock(block.data());
    if constexpr (std::endian::native == std::endian::big) {
      for (Sample& s : block) {
        auto u = static_cast<std::uint16_t>(s);
        s = static_cast<Sample>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
      }
    }
    size_t bytes = remaining > BlockSamples ? BlockBytes : static_cast<size_t>(2 * remaining);
    if (!platform::WriteAll(fd, block.data(), bytes)) return false;
  }
  return true;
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
  if (path.empty()) return {false, "cannot create a file without a name"};

  // Nothing has a name until the file is complete: a failed or killed save
  // keeps an older file of that name and leaves nothing beside it.
  platform::WholeFile file;
  if (!file.Open(path)) return {false, Describe("cannot create", path, errno)};
  const int fd = file.Descriptor();

  // Reserving the space up front makes a full disk show before any sample is
  // made and spares the filesystem an allocation per block. Filesystems
  // without the call just skip it.
  bool ok = true;
  if (!file.InPlace() && n.Value > 0 && fallocate(fd, 0, 0, static_cast<off_t>(WavHeaderBytes + 2 * n.Value)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
    ok = false;
  if (ok) ok = WriteTone(oscillator, fd, n.Value);
  if (ok) ok = file.Commit();
  if (!ok) return {false, Describe("cannot write", path, errno)};
  return {};
}
