// The vector noise kernels behind AddNoiseRows, one file per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelKernelsFast.h"
#include "SceneNoiseRows.h"

namespace qx::tool
{

// floor((g * sigma + 1280) / 2560) for g = sum - 1530, as in NoiseOfSum, is
// computed in single precision with this bias added to keep it positive:
//   ((sum * sigma + (1280.5 - 1530 * sigma + 2560 * bias)) * (1 / 2560)), truncated.
// Every value is an integer or half below 2^23 until the last multiply, so
// only the reciprocal and that multiply round; the half keeps the quotient at
// least 1/5120 from an integer, more than those roundings can move it (an
// exhaustive test holds this for every sum and noise level).
constexpr int32_t kNoiseLevelBias = 598; // >= 1530 * 1000 / 2560

inline float NoiseLevelOffset(uint32_t noiseTenths)
{
    return 1280.5f - static_cast<float>(kTwelveByteSumMean) * static_cast<float>(noiseTenths) +
           2560.0f * static_cast<float>(kNoiseLevelBias);
}

#if QX_HAVE_X86_KERNELS
uint64_t AddNoiseFourRowsSSE2(uint8_t *const rows[4], size_t n, const XorshiftState states[4],
                              const NoiseScale &scale);
void KernelLevelsSSE2(uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1]);
uint64_t AddNoiseEightRowsAVX2(uint8_t *const rows[8], size_t n, const XorshiftState states[8],
                               const NoiseScale &scale);
void KernelLevelsAVX2(uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1]);
#endif

// The rest of each row after the vector part, from the lane's stream as it stands.
uint64_t FinishRowsScalar(uint8_t *const *rows, int count, size_t from, size_t n, const uint32_t *x,
                          const uint32_t *y, const uint32_t *z, const uint32_t *w, const NoiseScale &scale);

} // namespace qx::tool
