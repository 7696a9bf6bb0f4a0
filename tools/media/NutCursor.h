// Reading the fields of a NUT packet body or frame header from memory: the
// demuxer's own helper, shared by its header and frame parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::nut::detail
{

// Reads the fields of a packet body or a frame header from memory; reading
// past the end marks it failed and yields zeros.
class CCursor
{
  public:
    CCursor(const uint8_t *p, const uint8_t *end)
        : m_p(p)
        , m_start(p)
        , m_end(end)
    {
    }
    bool Ok() const { return m_bOk; }
    size_t Used() const { return static_cast<size_t>(m_p - m_start); }
    size_t Left() const { return static_cast<size_t>(m_end - m_p); }

    uint8_t Byte()
    {
        if (m_p >= m_end)
        {
            m_bOk = false;
            return 0;
        }
        return *m_p++;
    }
    uint64_t V()
    {
        uint64_t value = 0;
        for (int i = 0; i < 10; ++i)
        {
            const uint8_t b = Byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        m_bOk = false; // longer than any 64-bit number
        return 0;
    }
    int64_t S()
    {
        const uint64_t t = V() + 1;
        return (t & 1) ? -static_cast<int64_t>(t >> 1) : static_cast<int64_t>(t >> 1);
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
    std::string Bytes(uint64_t limit = 1 << 20)
    {
        const uint64_t n = V();
        if (n > limit || n > Left())
        {
            m_bOk = false;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(m_p), static_cast<size_t>(n));
        m_p += n;
        return s;
    }

  private:
    const uint8_t *m_p;
    const uint8_t *m_start;
    const uint8_t *m_end;
    bool m_bOk = true;
};

// The NUT format's conversion between time bases (unsigned, truncating).
inline uint64_t ConvertTs(uint64_t ts, uint64_t fromNum, uint64_t fromDen, uint64_t toNum, uint64_t toDen)
{
    const uint64_t ln = fromNum * toDen;
    const uint64_t d1 = fromDen, d2 = toNum;
    if (!d1 || !d2)
        return 0;
    return (ln / d1 * ts + ln % d1 * ts / d1) / d2;
}

} // namespace qx::nut::detail
