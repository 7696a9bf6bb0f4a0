// Frames missing from an input's time line: a gap amid frames at their
// usual spacing is counted, a variable frame rate is not.
#include <gtest/gtest.h>

#include <vector>

#include "FrameGaps.h"

namespace
{

TEST(FrameGaps, AGapAmidUsualFramesHeldFramesAVariableRateDoesNot)
{
    constexpr int64_t kFrame = 400000; // 25 frames/s
    const struct
    {
        const char *name;
        std::vector<double> times; // in frames of 40 ms
        uint64_t missing;
        bool regular;
    } cases[] = {
        {"constant", {0, 1, 2, 3, 4, 5}, 0, true},
        {"two lost mid-stream", {0, 1, 2, 5, 6, 7}, 2, true},
        {"two runs lost", {0, 1, 2, 30, 31, 32, 33, 60, 61}, 27 + 26, true},
        {"lost before the last frame", {0, 1, 2, 3, 9}, 5, true},
        {"lost after the first frame", {0, 4, 5, 6}, 3, true},
        {"a slower stretch: a variable rate", {0, 1, 2, 5, 8, 11, 14, 15, 16}, 0, false},
        {"faster frames: a variable rate", {0, 1, 2, 2.25, 2.5, 2.75, 3, 4}, 0, false},
    };
    for (const auto &c : cases)
    {
        CFrameGaps gaps;
        gaps.SetFrameDuration(kFrame);
        for (size_t i = 0; i < c.times.size(); ++i)
        {
            FrameView f;
            // Container ticks: a millisecond either way is still the usual spacing.
            f.tStart = static_cast<int64_t>(c.times[i] * kFrame) + (i % 2 ? 10000 : -10000);
            f.bHasTime = true;
            f.index = i;
            gaps.OnFrame(f);
        }
        EXPECT_EQ(gaps.Missing(), c.missing) << c.name;
        EXPECT_EQ(gaps.Regular(), c.regular) << c.name;
    }
    CFrameGaps unset; // no frame duration: nothing is judged
    FrameView f;
    f.bHasTime = true;
    unset.OnFrame(f);
    f.tStart = 100 * kFrame;
    unset.OnFrame(f);
    EXPECT_EQ(unset.Missing(), 0u);
    EXPECT_FALSE(unset.Regular());
}

} // namespace
