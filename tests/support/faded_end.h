#pragma once
// The check that a sound stopped without a click: bit for bit up to some
// point, then within a few milliseconds of the same sound falling to
// silence, its last sounding sample near zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sound_recorder.h"

namespace soundtest {

// `recorded` matches `expected` (from `expectedFrom`) from `at` for
// `length` samples; `label` names the case in failures and in the report
// of the last samples, which is printed.
inline void ExpectFadedEnd(const std::vector<std::int16_t>& recorded, std::size_t at, std::size_t length,
                           const std::vector<std::int16_t>& expected, std::size_t expectedFrom,
                           const std::string& label) {
  const SoundEnd end = EndOfSound(recorded, at);
  std::printf("end of sound, %s: %s\n", label.c_str(), Describe(end).c_str());
  ASSERT_NE(end.Last, NotFound) << label;
  int level = 0;
  for (std::int16_t s : expected) level = std::max(level, std::abs(static_cast<int>(s)));
  EXPECT_LE(std::abs(end.LastValue), 327) << label << ": the last sounding sample is a step to silence";
  EXPECT_LT(end.LastMsPeak, level / 4) << label << ": the last millisecond is not faded";
  // What follows the bit-exact part is a fade of the same sound: short,
  // and never louder than the sound it fades.
  EXPECT_TRUE(FadesToSilence(recorded, at + length, recorded.size(), expected, expectedFrom + length))
      << label << ": more than the sound faded after " << length << " samples";
}

}  // namespace soundtest
