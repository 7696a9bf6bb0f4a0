// The byte rule of frame accumulation and the kernels that compute it.
//
// For every byte: c = (s * w) / 100, then c = c / divisor when averaging,
// t = a + c, and the accumulator byte becomes t clamped to 0..255. All
// arithmetic is signed 32-bit with truncating division. The frame is treated
// as a run of bytes; channels, pixels and row padding are not told apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx
{

// Adds `n` bytes of `src`, weighted by `weight` percent (-100..100) and divided
// by `divisor` (1 = no averaging, else the frame count 2..10), into `acc`.
using AccumulateFn = void (*)(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor);

// One steady-state step of the sliding window over `n` bytes: removes the
// frame held in `slot` with `removeWeight`, copies `src` into `slot` and adds
// it with `addWeight`. Equal to accumulate(acc, slot, removeWeight),
// memcpy(slot, src), accumulate(acc, slot, addWeight).
using SlideFn = void (*)(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                         int32_t addWeight, int32_t divisor);

// The accumulation of the last frame of a batch straight into the output:
// writes into `out` what accumulate(acc, src, ...) would leave in `acc`, which
// stays as it was. Equal to memcpy(out, acc), accumulate(out, src).
using AccumulateToFn = void (*)(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n,
                                int32_t weight, int32_t divisor);

// The sliding step that also writes the new accumulator into `out`. Equal to
// slide(acc, slot, src, ...), memcpy(out, acc).
using SlideToFn = void (*)(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                           int32_t removeWeight, int32_t addWeight, int32_t divisor);

// The reference: the byte rule written as it reads.
void AccumulateFrameScalar(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor);
void SlideFrameScalar(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                      int32_t addWeight, int32_t divisor);
void AccumulateFrameToScalar(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                             int32_t divisor);
void SlideFrameToScalar(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                        int32_t removeWeight, int32_t addWeight, int32_t divisor);

enum class CpuLevel : int
{
    Scalar = 0,
    SSE2 = 1,
    AVX2 = 2,
};

struct PixelKernels
{
    AccumulateFn accumulate;
    SlideFn slide;
    AccumulateToFn accumulateTo;
    SlideToFn slideTo;
    // slideTo with the output written past the cache, for frames far larger
    // than it (the same bytes; the reference level has no such stores).
    SlideToFn slideToStream;
    CpuLevel level;
};

// The highest level this CPU and this build support.
CpuLevel DetectCpuLevel();

// Caps the level that SelectPixelKernels picks (tests force each level).
void SetCpuLevelLimit(CpuLevel limit);
CpuLevel GetCpuLevelLimit();

// The kernels of the highest supported level within the limit.
PixelKernels SelectPixelKernels();

// The kernels of exactly `level`; false when it is not available here.
bool PixelKernelsForLevel(CpuLevel level, PixelKernels *kernels);

} // namespace qx
