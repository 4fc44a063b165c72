/*
 * Lowers only A to Z and compares bytes as unsigned values, so bytes from 0x80 up sort after all
 * ASCII.
 */
#include "platform/core/text.h"

#include <algorithm>
#include <cstddef>

namespace platform {

namespace {

unsigned char LowerAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char ca = LowerAscii(a[i]);
    const unsigned char cb = LowerAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // One text is a prefix of the other here, so the shorter sorts first: "ab" before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareIgnoringCase(a, b) == 0;
}

}  // namespace platform
