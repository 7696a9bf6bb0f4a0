// A frame rate as an exact fraction, and the 100 ns time stamps of its frames.
#pragma once

#include <cstdint>

struct FrameRate
{
    uint32_t num = 25;
    uint32_t den = 1;

    // Start of frame i: floor(i * 10^7 * den / num).
    int64_t FrameStart(uint64_t i) const { return static_cast<int64_t>(i * 10000000ull * den / num); }
    // The frame whose start is `start`; the inverse of FrameStart for rates up
    // to 10^7 frames per second (stamps of other frames round up).
    uint64_t FrameAt(int64_t start) const
    {
        if (start <= 0)
            return 0;
        const uint64_t unit = 10000000ull * den;
        return (static_cast<uint64_t>(start) * num + unit - 1) / unit;
    }
    // Rounded frame duration, as a VIDEOINFOHEADER carries it.
    int64_t AverageFrameTime() const { return static_cast<int64_t>((20000000ull * den / num + 1) / 2); }
};
