#include "synth/oscillator_kernels.h"

#ifdef QELTONE_HAVE_AVX2_KERNELS

#include <immintrin.h>

// Eight samples per vector, sixteen per store. The half tables hold 16-bit
// entries, so one 32-bit gather at entry i fetches entries i and i + 1
// together; the index is held at 4094 so that no gather reads past the
// table, and position 4095 (whose neighbour is the other half's first
// entry) takes its value from the upper half of that read.

namespace kernels {

namespace {

#define QELTONE_AVX2 __attribute__((target("avx2")))

QELTONE_AVX2 inline __m256i Lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

QELTONE_AVX2 inline void Store16(Sample* out, __m256i low, __m256i high) {
  // packs works within 128-bit halves: restore the sample order afterwards.
  const __m256i packed = _mm256_packs_epi32(low, high);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

QELTONE_AVX2 inline __m256i TableSamples(const int* table, __m256i p, __m256i negatedFirst) {
  const __m256i index = _mm256_and_si256(_mm256_srli_epi32(p, 16), _mm256_set1_epi32(0x0FFF));
  const __m256i atEnd = _mm256_cmpeq_epi32(index, _mm256_set1_epi32(4095));
  const __m256i pair = _mm256_i32gather_epi32(table, _mm256_min_epi32(index, _mm256_set1_epi32(4094)), 2);
  const __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
  const __m256i high = _mm256_srai_epi32(pair, 16);
  __m256i a = _mm256_blendv_epi8(low, high, atEnd);
  __m256i b = _mm256_blendv_epi8(high, negatedFirst, atEnd);
  const __m256i negate = _mm256_srai_epi32(_mm256_slli_epi32(p, 3), 31);  // bit 28: second half
  a = _mm256_sub_epi32(_mm256_xor_si256(a, negate), negate);
  b = _mm256_sub_epi32(_mm256_xor_si256(b, negate), negate);
  const __m256i frac = _mm256_and_si256(p, _mm256_set1_epi32(0xFFFF));
  return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(frac, _mm256_sub_epi32(b, a)), 16));
}

QELTONE_AVX2 inline __m256i NoiseEntries(const int* noise, __m256i index) {
  const __m256i atEnd = _mm256_cmpeq_epi32(index, _mm256_set1_epi32(4095));
  const __m256i pair = _mm256_i32gather_epi32(noise, _mm256_min_epi32(index, _mm256_set1_epi32(4094)), 2);
  return _mm256_blendv_epi8(_mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16), _mm256_srai_epi32(pair, 16), atEnd);
}

}  // namespace

QELTONE_AVX2 void TableAvx2(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out) {
  const auto* base = reinterpret_cast<const int*>(table);
  const __m256i negatedFirst = _mm256_set1_epi32(-static_cast<std::int32_t>(table[0]));
  const __m256i step = _mm256_set1_epi32(increment);
  const __m256i step8 = _mm256_slli_epi32(step, 3);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)), _mm256_mullo_epi32(Lanes(), step));
  for (int k = 0; k < BlockSamples; k += 16) {
    const __m256i first = TableSamples(base, p, negatedFirst);
    p = _mm256_add_epi32(p, step8);
    const __m256i second = TableSamples(base, p, negatedFirst);
    p = _mm256_add_epi32(p, step8);
    Store16(out + k, first, second);
  }
}

QELTONE_AVX2 void ImpulseAvx2(std::uint32_t phase, std::int32_t increment, Sample* out) {
  const __m256i step = _mm256_set1_epi32(increment);
  const __m256i step8 = _mm256_slli_epi32(step, 3);
  const __m256i positionMask = _mm256_set1_epi32(0x1FFF);
  const __m256i half = _mm256_set1_epi32(4095);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)), _mm256_mullo_epi32(Lanes(), step));
  auto samples = [&](__m256i before) QELTONE_AVX2 {
    const __m256i oldPosition = _mm256_and_si256(_mm256_srli_epi32(before, 16), positionMask);
    const __m256i newPosition = _mm256_and_si256(_mm256_srli_epi32(_mm256_add_epi32(before, step), 16), positionMask);
    const __m256i wrapped = _mm256_cmpgt_epi32(oldPosition, newPosition);
    const __m256i crossed =
        _mm256_andnot_si256(_mm256_cmpgt_epi32(oldPosition, half), _mm256_cmpgt_epi32(newPosition, half));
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

QELTONE_AVX2 void NoiseAvx2(const std::int16_t* noise, std::uint32_t phase, Sample* out) {
  const auto* base = reinterpret_cast<const int*>(noise);
  const __m256i lanes = Lanes();
  // Sample i lies at phase + 65536 i + i (i - 1) / 2; eight samples on, the
  // phase has grown by 8 * 65536 + 8 i + 28, a step that itself grows by 64.
  const __m256i triangular = _mm256_srli_epi32(_mm256_mullo_epi32(lanes, _mm256_sub_epi32(lanes, _mm256_set1_epi32(1))), 1);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                               _mm256_add_epi32(_mm256_slli_epi32(lanes, 16), triangular));
  __m256i grow = _mm256_add_epi32(_mm256_set1_epi32(8 * 65536 + 28), _mm256_slli_epi32(lanes, 3));
  const __m256i growth = _mm256_set1_epi32(64);
  const __m256i indexMask = _mm256_set1_epi32(0x0FFF);
  auto samples = [&](__m256i at) QELTONE_AVX2 {
    const __m256i a = NoiseEntries(base, _mm256_and_si256(_mm256_srli_epi32(at, 16), indexMask));
    const __m256i b = NoiseEntries(base, _mm256_and_si256(at, indexMask));
    return _mm256_add_epi32(a, _mm256_srai_epi32(b, 1));
  };
  for (int k = 0; k < BlockSamples; k += 16) {
    const __m256i first = samples(p);
    p = _mm256_add_epi32(p, grow);
    grow = _mm256_add_epi32(grow, growth);
    const __m256i second = samples(p);
    p = _mm256_add_epi32(p, grow);
    grow = _mm256_add_epi32(grow, growth);
    Store16(out + k, first, second);
  }
}

}  // namespace kernels

#endif
