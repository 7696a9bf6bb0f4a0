/*
 * Adds noise to rows of bytes and chooses the code that does it. AddNoiseRows gives rows to the
 * widest kernel that the level and the remaining count allow, and the rest to AddNoiseRow one by
 * one. The vector kernels call back into FinishRowsScalar for the bytes after their last full
 * group of eight. Row j draws from states[j] alone, so the grouping has no effect on which random
 * words a row gets.
 */
#include "SceneNoiseRows.h"

#include <algorithm>

#include "SceneNoiseKernels.h"

namespace qx::tool
{

NoiseScale::NoiseScale(uint32_t tenths)
    : noiseTenths(tenths)
{
    for (uint32_t sum = 0; sum <= kTwelveByteSumMax; ++sum)
        levelOfSum[sum] = static_cast<int16_t>(NoiseOfSum(sum, tenths));
}

uint64_t AddNoiseRow(uint8_t *p, size_t n, CNoiseRandom &random, const NoiseScale &scale)
{
    uint64_t squared = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const int32_t before = p[i];
        // The sum is at most 3060, the table's last index.
        const int32_t after = std::clamp(before + scale.levelOfSum[random.TwelveByteSum()], 0, 255);
        p[i] = static_cast<uint8_t>(after);
        squared += static_cast<uint32_t>((after - before) * (after - before));
    }
    return squared;
}

uint64_t FinishRowsScalar(uint8_t *const *rows, int count, size_t from, size_t n, const uint32_t *x,
                          const uint32_t *y, const uint32_t *z, const uint32_t *w, const NoiseScale &scale)
{
    uint64_t squared = 0;
    // Nothing left in the rows means no stream is set up and the result is 0.
    for (int j = 0; j < count && from < n; ++j)
    {
        CNoiseRandom random(XorshiftState{x[j], y[j], z[j], w[j]});
        squared += AddNoiseRow(rows[j] + from, n - from, random, scale);
    }
    return squared;
}

uint64_t AddNoiseRows(uint8_t *const *rows, int count, size_t n, const XorshiftState *states,
                      const NoiseScale &scale, CpuLevel level)
{
    uint64_t squared = 0;
    int done = 0;
#if QX_HAVE_X86_KERNELS
    // One test is enough, as count is at most kMaxNoiseRows. With AVX2 and seven rows, four go to
    // the SSE2 kernel and three to the scalar loop.
    if (level >= CpuLevel::AVX2 && count - done >= 8)
    {
        squared += AddNoiseEightRowsAVX2(rows + done, n, states + done, scale);
        done += 8;
    }
    for (; level >= CpuLevel::SSE2 && count - done >= 4; done += 4)
        squared += AddNoiseFourRowsSSE2(rows + done, n, states + done, scale);
#else
    (void)level;
#endif
    for (; done < count; ++done)
    {
        CNoiseRandom random(states[done]);
        squared += AddNoiseRow(rows[done], n, random, scale);
    }
    return squared;
}

void KernelLevels(CpuLevel level, uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1])
{
#if QX_HAVE_X86_KERNELS
    if (level >= CpuLevel::AVX2)
        return KernelLevelsAVX2(noiseTenths, levels);
    if (level >= CpuLevel::SSE2)
        return KernelLevelsSSE2(noiseTenths, levels);
#else
    (void)level;
#endif
    // Without a vector kernel the levels are those of the scalar table itself.
    const NoiseScale scale(noiseTenths);
    std::copy(scale.levelOfSum, scale.levelOfSum + kTwelveByteSumMax + 1, levels);
}

} // namespace qx::tool
