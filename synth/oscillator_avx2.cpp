#include "synth/oscillator_kernels.h"

#ifdef QELTONE_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>

#include "synth/wave_tables.h"

// Gathers are slow on the processors we measured (an 8-lane gather costs
// more than eight scalar loads), so the kernels compute indices eight at a
// time, fetch through scalar loads into a small buffer, and do the
// arithmetic eight or sixteen samples at a time. The table kernel moves its
// indices to general registers in pairs rather than through memory: the
// fetch is bound by memory operations, not by arithmetic.

namespace kernels {

namespace {

#define QELTONE_AVX2 __attribute__((target("avx2")))

constexpr int Chunk = 64;       // samples per fetch/compute round of the table kernel
constexpr int NoiseChunk = 32;  // small enough that the scalar fetches overlap the vector work

QELTONE_AVX2 inline __m256i Lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

QELTONE_AVX2 inline void Store16(Sample* out, __m256i low, __m256i high) {
  // packs works within 128-bit halves: restore the sample order afterwards.
  const __m256i packed = _mm256_packs_epi32(low, high);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

// The interpolated sample from the entry pair (value(position) in the low
// half, value(position + 1) in the high half) and the phase.
QELTONE_AVX2 inline __m256i Interpolate(__m256i pair, __m256i p) {
  const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
  const __m256i b = _mm256_srai_epi32(pair, 16);
  const __m256i frac = _mm256_and_si256(p, _mm256_set1_epi32(0xFFFF));
  // ((65536 - frac) a + frac b) >> 16 with a * 65536 split off exactly.
  return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(frac, _mm256_sub_epi32(b, a)), 16));
}

}  // namespace

QELTONE_AVX2 void TableAvx2(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out) {
  // The whole cycle, second half negated, with position 0 again at 8192:
  // then every pair of neighbours is one 32-bit read. Building it costs
  // about a twentieth of the block.
  alignas(32) std::int16_t cycle[2 * TableLength + 16];
  for (int i = 0; i < TableLength; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(cycle + i), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cycle + TableLength + i), _mm256_sub_epi16(_mm256_setzero_si256(), v));
  }
  cycle[2 * TableLength] = table[0];

  const __m256i step = _mm256_set1_epi32(increment);
  const __m256i step8 = _mm256_slli_epi32(step, 3);
  const __m256i positionMask = _mm256_set1_epi32(0x1FFF);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)), _mm256_mullo_epi32(Lanes(), step));
  alignas(32) std::int32_t pairs[Chunk];
  for (int k = 0; k < BlockSamples; k += Chunk) {
    __m256i q = p;
    for (int j = 0; j < Chunk; j += 8) {
      const __m256i pos = _mm256_and_si256(_mm256_srli_epi32(q, 16), positionMask);
      q = _mm256_add_epi32(q, step8);
      const __m128i lo = _mm256_castsi256_si128(pos);
      const __m128i hi = _mm256_extracti128_si256(pos, 1);
      // Two positions per 64-bit word.
      const auto w0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo));
      const auto w1 = static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1));
      const auto w2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi));
      const auto w3 = static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1));
      std::memcpy(&pairs[j + 0], cycle + static_cast<std::uint32_t>(w0), 4);
      std::memcpy(&pairs[j + 1], cycle + (w0 >> 32), 4);
      std::memcpy(&pairs[j + 2], cycle + static_cast<std::uint32_t>(w1), 4);
      std::memcpy(&pairs[j + 3], cycle + (w1 >> 32), 4);
      std::memcpy(&pairs[j + 4], cycle + static_cast<std::uint32_t>(w2), 4);
      std::memcpy(&pairs[j + 5], cycle + (w2 >> 32), 4);
      std::memcpy(&pairs[j + 6], cycle + static_cast<std::uint32_t>(w3), 4);
      std::memcpy(&pairs[j + 7], cycle + (w3 >> 32), 4);
    }
    for (int j = 0; j < Chunk; j += 16) {
      const __m256i first = Interpolate(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + j)), p);
      p = _mm256_add_epi32(p, step8);
      const __m256i second = Interpolate(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + j + 8)), p);
      p = _mm256_add_epi32(p, step8);
      Store16(out + k + j, first, second);
    }
  }
}

QELTONE_AVX2 void ImpulseAvx2(std::uint32_t phase, std::int32_t increment, Sample* out) {
  const __m256i step = _mm256_set1_epi32(increment);
  const __m256i step8 = _mm256_slli_epi32(step, 3);
  const __m256i positionMask = _mm256_set1_epi32(0x1FFF);
  const __m256i lastOfFirstHalf = _mm256_set1_epi32(4095);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)), _mm256_mullo_epi32(Lanes(), step));
  auto samples = [&](__m256i before) QELTONE_AVX2 {
    const __m256i oldPosition = _mm256_and_si256(_mm256_srli_epi32(before, 16), positionMask);
    const __m256i newPosition = _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(before, step), 16), positionMask);
    const __m256i wrapped = _mm256_cmpgt_epi32(oldPosition, newPosition);
    const __m256i crossed = _mm256_andnot_si256(_mm256_cmpgt_epi32(oldPosition, lastOfFirstHalf),
                                                _mm256_cmpgt_epi32(newPosition, lastOfFirstHalf));
    const __m256i down = _mm256_andnot_si256(wrapped, _mm256_and_si256(crossed, _mm256_set1_epi32(-16384)));
    return _mm256_or_si256(_mm256_and_si256(wrapped, _mm256_set1_epi32(16384)), down);
  };
  for (int k = 0; k < BlockSamples; k += 16) {
    const __m256i first = samples(p);
    p = _mm256_add_epi32(p, step8);
    const __m256i second = samples(p);
    p = _mm256_add_epi32(p, step8);
    Store16(out + k, first, second);
  }
}

// Sample i lies at P_i = P0 + 65536 i + i (i - 1) / 2. Its second index,
// (P0 + i (i - 1) / 2) & 0xFFF, jumps about the table and is fetched by
// scalar loads. Its first index rises by one per sample plus the carries
// out of the low half; over sixteen samples the low half grows by less
// than 65536, so there is at most one carry among them, and sixteen
// entries come from two overlapping vector loads and a blend (unless the
// run reaches the end of the table, which the scalar fetch handles).
QELTONE_AVX2 void NoiseAvx2(const std::int16_t* noise, std::uint32_t phase, Sample* out) {
  const __m256i lanes = Lanes();
  const __m256i triangular = _mm256_srli_epi32(_mm256_mullo_epi32(lanes, _mm256_sub_epi32(lanes, _mm256_set1_epi32(1))), 1);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                               _mm256_add_epi32(_mm256_slli_epi32(lanes, 16), triangular));
  // Eight samples on, P has grown by 8 * 65536 + 8 i + 28, which itself grows by 64.
  __m256i grow = _mm256_add_epi32(_mm256_set1_epi32(8 * 65536 + 28), _mm256_slli_epi32(lanes, 3));
  const __m256i growth = _mm256_set1_epi32(64);
  const __m256i indexMask = _mm256_set1_epi32(0x0FFF);
  const __m256i lanes16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

  alignas(32) std::int16_t second[NoiseChunk];
  std::uint32_t q = phase;  // P_i without its 65536 i: only the low 12 bits are used
  for (int k = 0; k < BlockSamples; k += NoiseChunk) {
    for (int j = 0; j < NoiseChunk; j += 4) {
      const auto i = static_cast<std::uint32_t>(k + j);
      second[j] = noise[q & 0x0FFF];
      second[j + 1] = noise[(q + i) & 0x0FFF];
      second[j + 2] = noise[(q + 2 * i + 1) & 0x0FFF];
      second[j + 3] = noise[(q + 3 * i + 3) & 0x0FFF];
      q += 4 * i + 6;
    }
    for (int j = 0; j < NoiseChunk; j += 16) {
      const __m256i low = _mm256_and_si256(_mm256_srli_epi32(p, 16), indexMask);
      p = _mm256_add_epi32(p, grow);
      grow = _mm256_add_epi32(grow, growth);
      const __m256i high = _mm256_and_si256(_mm256_srli_epi32(p, 16), indexMask);
      p = _mm256_add_epi32(p, grow);
      grow = _mm256_add_epi32(grow, growth);

      const int start = _mm256_cvtsi256_si32(low);
      __m256i a;
      if (start <= TableLength - 17) {
        const __m256i indices = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
        const __m256i carried = _mm256_cmpgt_epi16(indices, _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(start)), lanes16));
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + start));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + start + 1));
        a = _mm256_blendv_epi8(here, next, carried);
      } else {
        alignas(32) std::int32_t indices[16];
        alignas(32) std::int16_t entries[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(indices), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(indices + 8), high);
        for (int n = 0; n < 16; ++n) entries[n] = noise[indices[n]];
        a = _mm256_load_si256(reinterpret_cast<const __m256i*>(entries));
      }
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(second + j));
      // A + (B >> 1) never leaves 16 bits.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + j), _mm256_add_epi16(a, _mm256_srai_epi16(b, 1)));
    }
  }
}

}  // namespace kernels

#endif
