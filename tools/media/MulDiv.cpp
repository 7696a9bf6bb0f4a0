#include "MulDiv.h"

namespace qx
{

uint64_t MulDiv(uint64_t value, uint64_t num, uint32_t den, bool roundToNearest)
{
    if (den == 0)
        return UINT64_MAX;
    // The 128-bit product in 32-bit limbs, most significant first.
    const uint64_t a0 = value & 0xFFFFFFFFu, a1 = value >> 32;
    const uint64_t b0 = num & 0xFFFFFFFFu, b1 = num >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t limb[4];
    uint64_t carry = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    limb[3] = p00 & 0xFFFFFFFFu;
    limb[2] = carry & 0xFFFFFFFFu;
    carry = (carry >> 32) + (p01 >> 32) + (p10 >> 32) + (p11 & 0xFFFFFFFFu);
    limb[1] = carry & 0xFFFFFFFFu;
    limb[0] = (carry >> 32) + (p11 >> 32);
    // + den/2 to round to nearest.
    uint64_t add = roundToNearest ? den / 2 : 0;
    for (int i = 3; i >= 0 && add; --i)
    {
        const uint64_t sum = limb[i] + add;
        limb[i] = sum & 0xFFFFFFFFu;
        add = sum >> 32;
    }
    // Long division by a 32-bit divisor, limb by limb.
    uint64_t remainder = 0, quotient[4];
    for (int i = 0; i < 4; ++i)
    {
        const uint64_t cur = (remainder << 32) | limb[i];
        quotient[i] = cur / den;
        remainder = cur % den;
    }
    if (quotient[0] || quotient[1])
        return UINT64_MAX; // beyond 64 bits
    return (quotient[2] << 32) | quotient[3];
}

} // namespace qx
