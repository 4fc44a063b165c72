/*
 * Builds the RIFF header that goes before the samples, as bytes in memory. The sample format alone
 * decides the sample width, the header length and which chunks are written. WavHeader takes its
 * RIFF size from HeaderBytes, not from what it has appended, so a change to the chunks must be
 * made in both.
 */
#include "signals/wav_layout.h"

#include <cstring>

namespace {

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatFloat = 3;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM: the format code, then the fixed tail
// 0000-0010-8000-00AA00389B71.
constexpr std::uint8_t SubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool Extensible(FileFormat format) { return format == FileFormat::S24; }

// Tag copies exactly four characters, no terminator. Integers go out low byte first on any host:
// 0xFFFE becomes FE FF.
class Bytes {
 public:
  void Tag(const char* t) { Out.insert(Out.end(), t, t + 4); }
  void U16(std::uint32_t v) { for (int i = 0; i < 2; ++i) Out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) Out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  std::vector<std::uint8_t> Out;
};

}  // namespace

int BytesPerSample(FileFormat format) { return format == FileFormat::S16 ? 2 : format == FileFormat::S24 ? 3 : 4; }

// RIFF and WAVE take 12 bytes, fmt 8 plus 18 or 40, fact 12, data 8; F32 is 12 + 26 + 12 + 8 = 58.
int HeaderBytes(const WavLayout& layout) {
  switch (layout.Format) {
    case FileFormat::S16: return 46;
    case FileFormat::S24: return 68;
    case FileFormat::F32: return 58;
  }
  return 0;
}

// The RIFF size leaves out its own first 8 bytes: 16-bit stereo gives (4294967295 - 38) / 4 =
// 1073741814. Channels must not be 0.
std::int64_t MaxFrames(const WavLayout& layout) {
  return (std::int64_t{0xFFFFFFFF} - (HeaderBytes(layout) - 8)) / (layout.Channels * BytesPerSample(layout.Format));
}

std::vector<std::uint8_t> WavHeader(const WavLayout& layout, std::int64_t frames) {
  const int bytes = BytesPerSample(layout.Format);
  const auto blockAlign = static_cast<std::uint32_t>(layout.Channels * bytes);
  // Only the low 32 bits are kept, so frames beyond MaxFrames would wrap the sizes.
  const auto dataBytes = static_cast<std::uint32_t>(frames * blockAlign);
  Bytes h;
  h.Tag("RIFF");
  h.U32(static_cast<std::uint32_t>(HeaderBytes(layout) - 8) + dataBytes);
  h.Tag("WAVE");
  h.Tag("fmt ");
  h.U32(Extensible(layout.Format) ? 40 : 18);
  h.U16(Extensible(layout.Format) ? FormatExtensible : layout.Format == FileFormat::F32 ? FormatFloat : FormatPcm);
  h.U16(static_cast<std::uint32_t>(layout.Channels));
  h.U32(static_cast<std::uint32_t>(layout.Rate));
  h.U32(static_cast<std::uint32_t>(layout.Rate) * blockAlign);
  h.U16(blockAlign);
  h.U16(static_cast<std::uint32_t>(8 * bytes));
  if (!Extensible(layout.Format)) {
    h.U16(0);
  } else {
    // The extension's bytes still to come: 2 + 4 + 2 + 14.
    h.U16(22);
    h.U16(static_cast<std::uint32_t>(8 * bytes));      // every bit is valid
    h.U32(layout.Channels == 1 ? 0x4 : 0x3);           // front centre; front left and right
    h.U16(FormatPcm);                                  // the subtype's format code
    h.Out.insert(h.Out.end(), SubtypeTail, SubtypeTail + sizeof SubtypeTail);
  }
  if (layout.Format == FileFormat::F32) {
    h.Tag("fact");
    h.U32(4);
    h.U32(static_cast<std::uint32_t>(frames));
  }
  h.Tag("data");
  h.U32(dataBytes);
  return h.Out;
}
