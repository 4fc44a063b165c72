#pragma once
// Conversions from double to integer whose results must not depend on the
// width of long double: done on the double's significand and exponent with
// 128-bit integers.
#include <cstdint>

// The phase increment of f Hz: the exact quotient f * 2^29 / 44100
// truncated toward zero, reduced to its low 32 bits and read as signed.
std::int32_t IncrementForFrequency(double f);

// seconds * rate (44100 unless given) rounded to a 64-bit significand, then
// truncated toward zero. NaN gives 0; beyond the int64 range the count
// saturates; a negative duration gives a negative count. The caller narrows
// it to its own width.
std::int64_t SampleCountForDuration(double seconds, std::uint32_t rate = 44100);
