// What the vector kernels share: the exact multiply-and-shift form of the
// byte rule, the range in which it holds, and the per-level entry points.
//
// For |w| <= 100 the contribution of a source byte s is
// c = trunc(trunc(s * |w| / 100) / N) = trunc(s * |w| / (100 * N)) (truncation
// of non-negative values composes), which is 0..255. It is computed as
// (s * multiplier) >> shift with a 16-bit multiplier. Because truncation is
// towards zero, a negative weight contributes exactly -c, so the accumulator
// byte is a saturating add of c (w > 0) or a saturating subtract of c (w < 0).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define QX_HAVE_X86_KERNELS 1
#else
#define QX_HAVE_X86_KERNELS 0
#endif

// A 32-bit Windows thread may enter with a 4-byte aligned stack; vector
// spills need 16 (or 32), so every vector entry point realigns its frame.
#if defined(__i386__)
#define QX_KERNEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QX_KERNEL_ENTRY
#endif

namespace qx
{

constexpr int32_t kMaxFastWeight = 100;
constexpr int32_t kMaxFastDivisor = 10;

struct ContributionScale
{
    uint32_t multiplier; // below 65536
    int shift;           // 15..23
};

// The multiplier ceil(2^shift * |w| / (100 * N)) with the largest shift that
// keeps it in 16 bits. This is exact for every byte, every |w| 0..100 and
// every N 1..10 (the kernel tests check each case).
constexpr ContributionScale ScaleForWeight(int32_t magnitude, int32_t divisor)
{
    const uint64_t denominator = 100u * static_cast<uint64_t>(divisor);
    int shift = 23;
    uint64_t multiplier = 0;
    for (;; --shift)
    {
        multiplier = ((static_cast<uint64_t>(magnitude) << shift) + denominator - 1) / denominator;
        if (multiplier < 65536u)
            break;
    }
    return {static_cast<uint32_t>(multiplier), shift};
}

// The weights and divisors for which the vector arithmetic is exact; the
// settings rules keep every call inside, anything else goes to the reference.
constexpr bool FastKernelsCover(int32_t weight, int32_t divisor)
{
    return weight >= -kMaxFastWeight && weight <= kMaxFastWeight && divisor >= 1 &&
           divisor <= kMaxFastDivisor;
}

#if QX_HAVE_X86_KERNELS
void AccumulateFrameSSE2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor);
void SlideFrameSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                    int32_t addWeight, int32_t divisor);
void AccumulateFrameToSSE2(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                           int32_t divisor);
void SlideFrameToSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                      int32_t removeWeight, int32_t addWeight, int32_t divisor);
void SlideFrameToStreamSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                            int32_t removeWeight, int32_t addWeight, int32_t divisor);
void AccumulateFrameAVX2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor);
void SlideFrameAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                    int32_t addWeight, int32_t divisor);
void AccumulateFrameToAVX2(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                           int32_t divisor);
void SlideFrameToAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                      int32_t removeWeight, int32_t addWeight, int32_t divisor);
void SlideFrameToStreamAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                            int32_t removeWeight, int32_t addWeight, int32_t divisor);
#endif

} // namespace qx
