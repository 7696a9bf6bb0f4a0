// Helpers for the kernel identity tests: the fast levels present here and
// byte buffers with guard zones around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "PixelKernels.h"

namespace qx::test
{

using Bytes = std::vector<uint8_t>;

inline const char *LevelName(CpuLevel level)
{
    switch (level)
    {
    case CpuLevel::Scalar:
        return "scalar";
    case CpuLevel::SSE2:
        return "SSE2";
    case CpuLevel::AVX2:
        return "AVX2";
    }
    return "?";
}

// Every level above the reference that this CPU and build offer.
inline std::vector<PixelKernels> FastLevels()
{
    std::vector<PixelKernels> levels;
    for (int level = static_cast<int>(CpuLevel::Scalar) + 1; level <= static_cast<int>(CpuLevel::AVX2);
         ++level)
    {
        PixelKernels k{};
        if (PixelKernelsForLevel(static_cast<CpuLevel>(level), &k))
            levels.push_back(k);
    }
    return levels;
}

// Prints, in the test's output, which levels a test compared with the
// reference, so that a run on a CPU without AVX2 shows what it did not cover.
inline void PrintLevelsRun(const char *what, const std::vector<PixelKernels> &levels)
{
    std::string names;
    for (const PixelKernels &k : levels)
        names += std::string(names.empty() ? "" : ", ") + LevelName(k.level);
    std::printf("[ levels   ] %s: %s (this CPU and build: up to %s)\n", what,
                names.empty() ? "none" : names.c_str(), LevelName(DetectCpuLevel()));
    std::fflush(stdout);
}

inline Bytes RandomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (uint8_t &v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

// A buffer of `n` bytes at `offset` from a 64-byte boundary, with guard bytes
// of a known value on both sides.
class GuardedBuffer
{
  public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    GuardedBuffer(const Bytes &content, size_t offset)
        : m_storage(content.size() + offset + 2 * kGuard + 64, kGuardByte)
        , m_size(content.size())
    {
        const auto base = reinterpret_cast<uintptr_t>(m_storage.data());
        m_start = (64 - base % 64) % 64 + kGuard + offset;
        std::copy(content.begin(), content.end(), m_storage.begin() + static_cast<ptrdiff_t>(m_start));
    }

    uint8_t *data() { return m_storage.data() + m_start; }
    Bytes Content() const
    {
        const auto first = m_storage.begin() + static_cast<ptrdiff_t>(m_start);
        return Bytes(first, first + static_cast<ptrdiff_t>(m_size));
    }
    // True when nothing outside the buffer was written.
    bool GuardsIntact() const
    {
        auto intact = [this](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i)
            {
                if (m_storage[i] != kGuardByte)
                    return false;
            }
            return true;
        };
        return intact(0, m_start) && intact(m_start + m_size, m_storage.size());
    }

  private:
    Bytes m_storage;
    size_t m_size;
    size_t m_start = 0;
};

} // namespace qx::test
