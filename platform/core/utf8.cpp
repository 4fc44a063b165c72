/*
 * Walks UTF-8 one sequence at a time by the length Utf8SequenceLength returns. Its callers differ
 * on 0: validation fails there, while the prefix cut steps over one byte.
 */
#include "platform/core/utf8.h"

namespace platform {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;   // the range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they end in the 0 below, as stray
  // continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;    // overlong
    if (lead == 0xED) high = 0x9F;   // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;    // overlong
    if (lead == 0xF4) high = 0x8F;   // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) length = 1;
    // With "aé" (3 bytes) and maxBytes 2, the second round has at 1 and length 2; 3 > 2, so only
    // "a" is kept.
    if (at + length > maxBytes) break;
    at += length;
  }
  return text.substr(0, at);
}

}  // namespace platform
