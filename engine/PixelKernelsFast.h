// What the vector kernels share: the exact multiply-and-shift form of the
// byte rule, the range in which it holds, and the per-level entry points.
//
// For |w| <= 100 and a source byte s, x = s * |w| <= 25500 fits 16 bits and
// x / 100 == (x * kPercentMultiplier) >> kPercentShift; the contribution
// c = x / 100 is then 0..255 and c / N == (c * DivisorMultiplier(N)) >> 16 for
// N = 2..10. Because truncation is towards zero, a negative weight contributes
// exactly -c, so the accumulator byte is a saturating add of c (w > 0) or a
// saturating subtract of c (w < 0).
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

namespace qx {

constexpr uint32_t kPercentMultiplier = 5243;
constexpr int kPercentShift = 19;
constexpr int32_t kMaxFastWeight = 100;
constexpr int32_t kMaxFastDivisor = 10;

// ceil(65536 / N) for N = 2..10.
constexpr uint32_t DivisorMultiplier(int32_t n)
{
    return (65536u + static_cast<uint32_t>(n) - 1u) / static_cast<uint32_t>(n);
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
void AccumulateFrameAVX2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor);
void SlideFrameAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                    int32_t addWeight, int32_t divisor);
#endif

} // namespace qx
