#pragma once
// The file forms of the renderer. 16-bit PCM: the program's own 18-byte fmt
// chunk. 24-bit PCM, more than 16 bits a sample: WAVE_FORMAT_EXTENSIBLE with
// the PCM subtype, 24 valid bits and a channel mask (front centre for mono,
// front left and right for stereo). 32-bit float: WAVE_FORMAT_IEEE_FLOAT in
// an 18-byte fmt chunk, which says all of it for one or two channels (SoX
// warns on the extensible form of float), with the fact chunk that data
// other than PCM must carry.
#include <cstdint>
#include <vector>

enum class FileFormat { S16, S24, F32 };

struct WavLayout {
  FileFormat Format;
  int Channels;  // 1 or 2
  int Rate;
};

int BytesPerSample(FileFormat format);
// The largest sample, 0 dBFS: 32767 in 16 bits, 8388607 in 24, 1.0 in float.
constexpr double FullScale(FileFormat format) {
  switch (format) {
    case FileFormat::S16: return 32767.0;
    case FileFormat::S24: return 8388607.0;
    case FileFormat::F32: return 1.0;
  }
  return 1.0;
}
int HeaderBytes(const WavLayout& layout);
// The most frames whose sizes still fit the 32-bit RIFF size field.
std::int64_t MaxFrames(const WavLayout& layout);
std::vector<std::uint8_t> WavHeader(const WavLayout& layout, std::int64_t frames);
