// Adding the clip's noise to rows of a frame: byte by byte from one stream,
// or several rows at once with a stream per row in the lanes of a vector
// (four with SSE2, eight with AVX2). Every way returns the sum of the squared
// changes it made, which is the input's squared error against the clean scene.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelKernels.h"
#include "SceneNoise.h"

namespace qx::tool
{

// The noise level of every twelve-byte sum, for one noise level.
struct NoiseScale
{
    explicit NoiseScale(uint32_t noiseTenths);

    uint32_t noiseTenths;
    int16_t levelOfSum[kTwelveByteSumMax + 1];
};

// The most rows AddNoiseRows takes at once.
constexpr int kMaxNoiseRows = 8;

// Adds noise to n bytes from `random`'s stream.
uint64_t AddNoiseRow(uint8_t *pRow, size_t n, CNoiseRandom &random, const NoiseScale &scale);

// Adds noise to n bytes of each of `count` rows (at most kMaxNoiseRows), row
// j from a stream that starts at states[j], with the kernels of `level`.
uint64_t AddNoiseRows(uint8_t *const *rows, int count, size_t n, const XorshiftState *states,
                      const NoiseScale &scale, CpuLevel level);

// The level the vector kernels of `level` add for each twelve-byte sum,
// computed as they do; it must equal NoiseOfSum (held by an exhaustive test).
void KernelLevels(CpuLevel level, uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1]);

} // namespace qx::tool
