// The random source of the campaigns: one seed gives the same inputs on every
// run and on both architectures (the generator and every draw are defined
// here, not by the library's distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxrel
{

class CRng
{
  public:
    explicit CRng(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull)
    {
        Next();
    }

    // splitmix64: small, fast and good enough to choose test inputs.
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t U32() { return static_cast<uint32_t>(Next() >> 32); }
    // 0 .. n-1 (n > 0).
    uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }
    // lo .. hi inclusive.
    int64_t Range(int64_t lo, int64_t hi)
    {
        return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
    }
    // True with probability percent / 100.
    bool Chance(unsigned percent) { return Below(100) < percent; }
    uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }
    template <class T> const T &Pick(const std::vector<T> &items) { return items[Below(items.size())]; }
    template <class T, size_t N> const T &Pick(const T (&items)[N]) { return items[Below(N)]; }
    void Fill(void *p, size_t n)
    {
        auto *b = static_cast<uint8_t *>(p);
        for (size_t i = 0; i < n; ++i)
            b[i] = Byte();
    }
    // A 32-bit value biased towards the edges that break arithmetic.
    int32_t EdgyInt32()
    {
        static const int64_t kEdges[] = {
            0,          1,      -1,       2,       3,          7,           10,
            11,         100,    101,      255,     256,        -100,        -101,
            0x7FFF,     0x8000, 0xFFFF,   0x10000, 0x7FFFFFFF, -0x7FFFFFFF, -0x7FFFFFFF - 1,
            0x40000000, 46341,  65536 * 3};
        switch (Below(4))
        {
        case 0:
            return static_cast<int32_t>(Pick(kEdges));
        case 1:
            return static_cast<int32_t>(Range(-20, 20));
        case 2:
            return static_cast<int32_t>(Range(-300, 300));
        default:
            return static_cast<int32_t>(U32());
        }
    }

  private:
    uint64_t m_state;
};

} // namespace qxrel
