/*
 * Adds weighted byte frames to an accumulator clamped to 0..255; the sliding and copying variants
 * all go through the first function's arithmetic.
 */
#include "PixelKernels.h"

#include <cstring>

namespace qx
{

void AccumulateFrameScalar(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight, int32_t divisor)
{
    for (size_t p = 0; p < n; ++p)
    {
        // Division truncates toward zero, so opposite weights give opposite amounts: sample 201
        // with divisor 3 yields 33 at weight 50 and -33 at -50.
        int32_t c = (static_cast<int32_t>(src[p]) * weight) / 100;
        // Zero and negative divisors act like 1.
        if (divisor > 1)
            c = c / divisor;
        const int32_t t = static_cast<int32_t>(acc[p]) + c;
        acc[p] = static_cast<uint8_t>(t > 255 ? 255 : (t < 0 ? 0 : t));
    }
}

void SlideFrameScalar(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, int32_t removeWeight,
                      int32_t addWeight, int32_t divisor)
{
    // Must run before the copy, while the slot still holds the frame being removed.
    AccumulateFrameScalar(acc, slot, n, removeWeight, divisor);
    // memcpy must not see a null pointer, even for no bytes.
    if (n != 0)
        std::memcpy(slot, src, n);
    AccumulateFrameScalar(acc, slot, n, addWeight, divisor);
}

void AccumulateFrameToScalar(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                             int32_t divisor)
{
    if (n == 0)
        return;
    // Working on a copy leaves acc unchanged.
    std::memcpy(out, acc, n);
    AccumulateFrameScalar(out, src, n, weight, divisor);
}

void SlideFrameToScalar(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                        int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    SlideFrameScalar(acc, slot, src, n, removeWeight, addWeight, divisor);
    if (n != 0)
        std::memcpy(out, acc, n);
}

} // namespace qx
