// The built-in clip's noise: a xorshift128 stream per frame, three words per
// pixel byte summed into an approximately normal value, scaled to the noise
// level. Shared by the reference renderer and the fast one, which must give
// the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::tool
{

inline uint64_t SplitMix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct XorshiftState
{
    uint32_t x, y, z, w;
};

// Marsaglia's xorshift128: 32-bit operations only, fast on x86 and x64 alike,
// and good enough for noise.
class CNoiseRandom
{
  public:
    explicit CNoiseRandom(uint64_t seed)
    {
        const uint64_t a = SplitMix64(seed), b = SplitMix64(a);
        m_s.x = static_cast<uint32_t>(a);
        m_s.y = static_cast<uint32_t>(a >> 32);
        m_s.z = static_cast<uint32_t>(b);
        m_s.w = static_cast<uint32_t>(b >> 32) | 1; // never all zero
    }
    explicit CNoiseRandom(const XorshiftState &state)
        : m_s(state)
    {
    }
    // The seed of frame `index`'s stream: each frame has its own, so that any
    // frame can be rebuilt alone.
    static uint64_t FrameSeed(uint32_t seed, uint64_t index)
    {
        return (static_cast<uint64_t>(seed) << 32) ^ SplitMix64(index);
    }

    uint32_t Next()
    {
        const uint32_t t = m_s.x ^ (m_s.x << 11);
        m_s.x = m_s.y;
        m_s.y = m_s.z;
        m_s.z = m_s.w;
        m_s.w = m_s.w ^ (m_s.w >> 19) ^ (t ^ (t >> 8));
        return m_s.w;
    }

    // The twelve bytes of the next three words summed (0..3060): mean 1530,
    // standard deviation about 256 (Irwin-Hall).
    uint32_t TwelveByteSum()
    {
        uint32_t sum = 0;
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t r = Next();
            const uint32_t pairs = (r & 0x00FF00FFu) + ((r >> 8) & 0x00FF00FFu);
            sum += (pairs & 0xFFFFu) + (pairs >> 16);
        }
        return sum;
    }

    const XorshiftState &State() const { return m_s; }

  private:
    XorshiftState m_s;
};

constexpr uint32_t kTwelveByteSumMax = 12 * 255;
constexpr int32_t kTwelveByteSumMean = kTwelveByteSumMax / 2;

// The level added to a byte for a twelve-byte sum: round(g * sigma / 256) with
// g = sum - 1530 and sigma in tenths of a level, rounded half up.
inline int32_t NoiseOfSum(uint32_t sum, uint32_t noiseTenths)
{
    const int32_t g = static_cast<int32_t>(sum) - kTwelveByteSumMean;
    // At most 1530 * 1000 * 2 in magnitude, well within 32 bits.
    const int32_t num = 2 * g * static_cast<int32_t>(noiseTenths) + 2560;
    const int32_t den = 2 * 2560;
    int32_t q = num / den;
    if (num % den != 0 && num < 0)
        --q; // floor, not truncation
    return q;
}

// Advances a xorshift128 state by a fixed number of steps at once: the step is
// linear over GF(2), so n steps are one 128x128 bit matrix, applied here with
// a table per state byte.
class CXorshiftJump
{
  public:
    explicit CXorshiftJump(uint64_t steps);
    XorshiftState Apply(const XorshiftState &s) const;

  private:
    using Bits = std::array<uint64_t, 2>;
    std::vector<Bits> m_Table; // 16 tables of 256 entries, one per byte of the state
};

} // namespace qx::tool
