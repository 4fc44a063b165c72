#pragma once
// The bytes of a tone's WAV file, header and samples, written to an open
// descriptor. The file is little-endian on every machine; the byte order
// of the samples in memory is a template argument rather than a test of the
// machine inside the loop, so that the big-endian branch is compiled, and
// tested, on little-endian machines too.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/wav_writer.h"
#include "platform/core/replace_file.h"
#include "synth/sample_format.h"

// Data goes out in 1 MiB writes, the header inside the first: a system call
// and a page-cache pass per 8 KiB block cost as much as making the samples.
constexpr std::size_t WavWriteSamples = std::size_t{1} << 19;
static_assert(WavHeaderBytes % 2 == 0 && WavWriteSamples % BlockSamples == 0);

// Samples held in `order` turned into the file's order in place.
template <std::endian Order>
void SamplesToLittleEndian(Sample* samples, std::size_t count) {
  if constexpr (Order == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto u = static_cast<std::uint16_t>(samples[i]);
      samples[i] = static_cast<Sample>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
}

// The header for n samples, then n samples, block after block of
// `source.GenerateBlock` (which stores samples in `Order`) into the write
// buffer; a block that straddles the buffer's end is made aside and split.
// False with errno set when a write fails.
template <std::endian Order, class BlockSource>
bool WriteWavTone(BlockSource& source, int fd, std::int64_t n) {
  const std::array<std::uint8_t, WavHeaderBytes> header = WavHeaderFor(n);
  const std::size_t capacity = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(WavWriteSamples), WavHeaderBytes / 2 + n + BlockSamples));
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
      source.GenerateBlock(buffer.data() + used);
      SamplesToLittleEndian<Order>(buffer.data() + used, take);
      used += take;
    } else {
      source.GenerateBlock(aside.data());
      SamplesToLittleEndian<Order>(aside.data(), take);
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
