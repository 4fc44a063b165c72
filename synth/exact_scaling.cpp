#include "synth/exact_scaling.h"

#include <bit>
#include <cmath>
#include <limits>

// Both conversions take a double apart into m * 2^e with an integer
// significand m < 2^53 and do the rest in integers, so that the results are
// those of exact (or 64-bit-significand) arithmetic whatever long double is.

namespace {

using U128 = unsigned __int128;

struct Decomposed {
  bool Negative;
  std::uint64_t Significand;  // 0 for zero
  int Exponent;               // value = significand * 2^exponent
};

Decomposed Decompose(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {negative, fraction, -1074};
  return {negative, fraction | (std::uint64_t{1} << 52), biased - 1075};
}

int BitLength(U128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(v));
}

constexpr std::uint32_t Divisor = 11025;  // 44100 / 4, odd

// The inverse of 11025 modulo 2^32 (Newton's iteration doubles the correct bits).
constexpr std::uint32_t InverseOfDivisor() {
  std::uint32_t x = Divisor;
  for (int i = 0; i < 5; ++i) x *= 2u - Divisor * x;
  return x;
}
static_assert(Divisor * InverseOfDivisor() == 1u);

std::uint32_t PowerOfTwoModDivisor(int exponent) {
  std::uint64_t result = 1;
  std::uint64_t base = 2;
  for (unsigned e = static_cast<unsigned>(exponent); e != 0; e >>= 1) {
    if (e & 1u) result = result * base % Divisor;
    base = base * base % Divisor;
  }
  return static_cast<std::uint32_t>(result);
}

// floor(m * 2^shift / 11025) modulo 2^32 for any shift >= 0. The quotient
// times 11025 is m * 2^shift minus its remainder, and 11025 is odd, so the
// quotient's low 32 bits follow from the low 32 bits of that difference.
std::uint32_t LowBitsOfQuotient(std::uint64_t m, int shift) {
  const std::uint32_t remainder =
      static_cast<std::uint32_t>((m % Divisor) * PowerOfTwoModDivisor(shift) % Divisor);
  const std::uint32_t lowBits = shift >= 32 ? 0u : static_cast<std::uint32_t>(m << shift);
  return (lowBits - remainder) * InverseOfDivisor();
}

}  // namespace

// The increment is the low 32 bits of the exact, truncated quotient for every
// finite f. Above about 7.6e14 Hz the quotient leaves the signed 64-bit range;
// it is still an exact integer, so it is reduced modulo 2^32 like every other
// value rather than saturated: one rule for all finite inputs, and the only
// bits the oscillator uses (modulo 2^29) stay those of the true quotient.
// Infinities and NaN give 0 (decimal text never produces them: overflow
// reads as the largest finite double).
std::int32_t IncrementForFrequency(double f) {
  if (!std::isfinite(f)) return 0;
  const Decomposed d = Decompose(f);
  if (d.Significand == 0) return 0;
  const int shift = d.Exponent + 29;  // the quotient is m * 2^shift / 44100
  std::uint32_t magnitude;
  if (shift < 0) {
    magnitude = -shift >= 64 ? 0u
                             : static_cast<std::uint32_t>(U128{d.Significand} / (U128{44100} << -shift));
  } else if (shift <= 70) {
    magnitude = static_cast<std::uint32_t>((U128{d.Significand} << shift) / 44100u);
  } else {
    magnitude = LowBitsOfQuotient(d.Significand, shift - 2);
  }
  return static_cast<std::int32_t>(d.Negative ? 0u - magnitude : magnitude);
}

// The product is rounded to nearest (ties to even) at 64 significant bits,
// as extended precision forms it, then truncated toward zero. Out of range:
// NaN gives 0; magnitudes of 2^63 and more (and infinities) saturate to the
// int64 limits; negative durations give negative counts, which the caller
// must refuse or treat as empty.
std::int64_t SampleCountForDuration(double seconds, std::uint32_t rate) {
  if (std::isnan(seconds)) return 0;
  constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
  if (std::isinf(seconds)) return seconds > 0 ? Max : Min;
  const Decomposed d = Decompose(seconds);
  if (d.Significand == 0) return 0;

  U128 product = U128{d.Significand} * rate;  // exact, below 2^85
  int exponent = d.Exponent;
  const int length = BitLength(product);
  if (length > 64) {
    const int drop = length - 64;
    const U128 rest = product & ((U128{1} << drop) - 1);
    const U128 half = U128{1} << (drop - 1);
    product >>= drop;
    exponent += drop;
    if (rest > half || (rest == half && (product & 1u) != 0)) ++product;
  }

  std::uint64_t magnitude;
  if (exponent >= 0) {
    if (BitLength(product) + exponent > 63) return d.Negative ? Min : Max;
    magnitude = static_cast<std::uint64_t>(product << exponent);
  } else {
    magnitude = -exponent >= 128 ? 0 : static_cast<std::uint64_t>(product >> -exponent);
  }
  const auto count = static_cast<std::int64_t>(magnitude);  // below 2^63 here
  return d.Negative ? -count : count;
}
