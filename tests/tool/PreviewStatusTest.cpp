// The preview's status line for known settings: the exposure is N input
// frame durations, the gain the sum of the N factors / 100 (over N when
// averaging), and what is not known yet is shown as such.
#include <gtest/gtest.h>

#include "PreviewStatus.h"

namespace
{

_ADDATTRIBUTES Settings(int enable, int sliding, int average, int frames, std::initializer_list<int> factors)
{
    _ADDATTRIBUTES s{};
    s.bEnable = enable;
    s.bPreserveFrameRate = sliding;
    s.bAverage = average;
    s.nFrames = frames;
    int i = 0;
    for (int f : factors)
        s.nFactors[i++] = f;
    for (; i < qx::kFactorSlots; ++i)
        s.nFactors[i] = 100;
    return s;
}

TEST(PreviewStatus, SaysExposureGainRateAndClipping)
{
    struct Case
    {
        const char *name;
        _ADDATTRIBUTES settings;
        REFERENCE_TIME frameTime;
        std::optional<double> rate, clipped;
        const wchar_t *text;
    };
    const Case kCases[] = {
        {"sliding sum at 25 frames/s", Settings(1, 1, 0, 4, {}), 400000, 25.0, std::nullopt,
         L"N 4, sliding, sum | exposure 160 ms | gain x4.00 | 25.0 frames/s | clipped -"},
        // Only the first N factors count; the slots past N do not.
        {"batch average of weighted frames", Settings(1, 0, 1, 3, {100, 50, 30, 0}), 333667, 9.94, 0.0125,
         L"N 3, batch, average | exposure 100 ms | gain x0.60 | 9.9 frames/s | clipped 1.25 %"},
        {"effect off: one frame", Settings(0, 1, 1, 10, {}), 400000, std::nullopt, std::nullopt,
         L"effect off | exposure 40 ms | gain x1.00 | - frames/s | clipped -"},
        {"long exposures in seconds", Settings(1, 1, 0, 10, {50}), 2000000, 0.5, std::nullopt,
         L"N 10, sliding, sum | exposure 2.00 s | gain x9.50 | 0.5 frames/s | clipped -"},
        {"fast frames to a tenth of a millisecond", Settings(1, 1, 0, 2, {10, 10}), 41667, 240.0, 0.0,
         L"N 2, sliding, sum | exposure 8.3 ms | gain x0.20 | 240.0 frames/s | clipped 0.00 %"},
        {"a frame duration not known", Settings(1, 0, 0, 2, {}), 0, std::nullopt, std::nullopt,
         L"N 2, batch, sum | exposure - | gain x2.00 | - frames/s | clipped -"},
    };
    for (const Case &c : kCases)
    {
        PreviewStatus status;
        status.settings = c.settings;
        status.inputFrameTime = c.frameTime;
        status.measuredRate = c.rate;
        status.clippedShare = c.clipped;
        EXPECT_EQ(DescribePreviewStatus(status), c.text) << c.name;
    }
}

} // namespace
