#include "NutFormat.h"

namespace qx::nut
{

namespace
{

struct CrcTable
{
    uint32_t entries[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            entries[i] = c;
        }
    }
};

const CrcTable &Table()
{
    static const CrcTable table;
    return table;
}

} // namespace

uint32_t Crc32(const uint8_t *pData, size_t cb, uint32_t crc)
{
    const CrcTable &t = Table();
    for (size_t i = 0; i < cb; ++i)
        crc = (crc << 8) ^ t.entries[(crc >> 24) ^ pData[i]];
    return crc;
}

void PutV(std::vector<uint8_t> &out, uint64_t value)
{
    int groups = 1;
    while (groups < 10 && (value >> (7 * groups)) != 0)
        ++groups;
    for (int g = groups - 1; g > 0; --g)
        out.push_back(static_cast<uint8_t>(0x80 | ((value >> (7 * g)) & 0x7F)));
    out.push_back(static_cast<uint8_t>(value & 0x7F));
}

void PutS(std::vector<uint8_t> &out, int64_t value)
{
    // 0, 1, -1, 2, -2, ... are stored as 0, 1, 2, 3, 4, ...
    const uint64_t magnitude =
        value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    PutV(out, value > 0 ? 2 * magnitude - 1 : 2 * magnitude);
}

void PutU32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutU64(std::vector<uint8_t> &out, uint64_t value)
{
    PutU32(out, static_cast<uint32_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

void PutBytes(std::vector<uint8_t> &out, const void *pData, size_t cb)
{
    PutV(out, cb);
    const auto *p = static_cast<const uint8_t *>(pData);
    out.insert(out.end(), p, p + cb);
}

uint64_t MulDivRound(uint64_t value, uint64_t num, uint32_t den)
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
    // + den/2, rounding to nearest.
    uint64_t add = den / 2;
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

} // namespace qx::nut
