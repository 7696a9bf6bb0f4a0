/*
 * Turns a clip's rate or a frame duration into a reduced 32-bit fraction, multiplying the scale by
 * the input frames behind one output frame.
 */
#include "OutputRate.h"

#include <numeric>

namespace
{

AviRate Reduced(uint64_t rate, uint64_t scale)
{
    const uint64_t g = std::gcd(rate, scale);
    rate /= g;
    scale /= g;
    // Keep both within 32 bits, at the cost of exactness for odd fractions.
    while (rate > 0xFFFFFFFFu || scale > 0xFFFFFFFFu)
    {
        // Rounding up keeps a nonzero term from reaching 0, as 1 stays 1.
        rate = (rate + 1) / 2;
        scale = (scale + 1) / 2;
    }
    return {static_cast<uint32_t>(rate), static_cast<uint32_t>(scale ? scale : 1), false};
}

} // namespace

AviRate OutputRateOfClip(FrameRate clipRate, int32_t inputsPerOutput)
{
    // 30000/1001 with 4 inputs per output gives 30000/4004, reduced to 7500/1001.
    return Reduced(clipRate.num,
                   static_cast<uint64_t>(clipRate.den) * static_cast<uint64_t>(inputsPerOutput));
}

AviRate OutputRateOfDuration(int64_t avgTimePerFrame, int32_t inputsPerOutput)
{
    const uint64_t n = static_cast<uint64_t>(inputsPerOutput);
    if (avgTimePerFrame <= 0)
    {
        AviRate guess = Reduced(25, n);
        guess.guessed = true;
        return guess;
    }
    static const FrameRate kCommon[] = {
        {24000, 1001}, {24, 1},  {25, 1},  {30000, 1001}, {30, 1}, {48, 1}, {50, 1}, {60000, 1001},
        {60, 1},       {100, 1}, {120, 1}, {15, 1},       {12, 1}, {10, 1}, {5, 1},  {1, 1}};
    for (const FrameRate &r : kCommon)
    {
        // One unit of slack absorbs rounding to whole units, so 333666 still yields 30000/1001.
        const int64_t d = r.AverageFrameTime() - avgTimePerFrame;
        if (d >= -1 && d <= 1)
            return Reduced(r.num, static_cast<uint64_t>(r.den) * n);
    }
    // A second holds 10000000 units: 416000 with one input per output becomes 625/26.
    return Reduced(10000000ull, static_cast<uint64_t>(avgTimePerFrame) * n);
}
