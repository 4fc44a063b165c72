#pragma once
// The block kernels behind Oscillator::GenerateBlock. Each writes
// BlockSamples samples from the given start phase; the caller advances the
// phase, which has a closed form for every kind.
#include <cstdint>

#include "synth/sample_format.h"

namespace kernels {

// `table` is a half-cycle table of 4096 entries.
using TableKernel = void (*)(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out);
using ImpulseKernel = void (*)(std::uint32_t phase, std::int32_t increment, Sample* out);
// `noise` is the noise table (4096 entries).
using NoiseKernel = void (*)(const std::int16_t* noise, std::uint32_t phase, Sample* out);

void TablePortable(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out);
void ImpulsePortable(std::uint32_t phase, std::int32_t increment, Sample* out);
void NoisePortable(const std::int16_t* noise, std::uint32_t phase, Sample* out);

#if defined(__x86_64__)
#define QELTONE_HAVE_AVX2_KERNELS 1
void TableAvx2(const std::int16_t* table, std::uint32_t phase, std::int32_t increment, Sample* out);
void ImpulseAvx2(std::uint32_t phase, std::int32_t increment, Sample* out);
void NoiseAvx2(const std::int16_t* noise, std::uint32_t phase, Sample* out);
#endif

struct KernelSet {
  TableKernel Table;
  ImpulseKernel Impulse;
  NoiseKernel Noise;
};

// The portable kernels, and the best set this processor runs.
KernelSet PortableKernels();
KernelSet BestKernels();

}  // namespace kernels
