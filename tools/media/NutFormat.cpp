/*
 * Appends NUT's number and byte fields to a vector and computes the CRC that both the muxer and
 * the demuxer use. The Put functions are the counterparts of the reads in CCursor and ReadU64;
 * they only append, so the order of calls is the order of the fields.
 */
#include "NutFormat.h"

#include "MulDiv.h"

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
            // The index byte sits at the top because the CRC runs from the most significant bit.
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            entries[i] = c;
        }
    }
};

// Built on first use, then shared.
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
    // Seven bits go into a byte, highest group first, with the top bit set on all but the last:
    // 300 becomes 0x82 0x2C. The limit of 10 keeps the shift below 64.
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
    return qx::MulDiv(value, num, den, true);
}

} // namespace qx::nut
