/*
 * Checks the settings record and the frame geometry, first as plain functions and then through an
 * integrator. The first three tests call the default, size and range functions directly. The later
 * ones start a Rig from the defaults, apply a changed record and read back what was kept, which
 * shows the values ignored, clamped or stored as given. The last one also starts and stops
 * streaming, because the ring exists only in between.
 */
#include <gtest/gtest.h>

#include "TestHost.h"

namespace qx::test
{
namespace
{

// The other tests build on these defaults: with two frames at factor 100, batch mode and no
// averaging, a changed field is the only difference.
TEST(AddAttributes, DefaultsAddPairsAtFullWeight)
{
    const _ADDATTRIBUTES a = DefaultAddAttributes();
    EXPECT_EQ(a.bEnable, 1);
    EXPECT_EQ(a.bPreserveFrameRate, 0);
    EXPECT_EQ(a.bAverage, 0);
    EXPECT_EQ(a.nFrames, 2);
    for (int32_t f : a.nFactors)
        EXPECT_EQ(f, 100);
    EXPECT_EQ(a.nCurFrame, 0);
}

TEST(AddAttributes, FrameGeometryGivesStrideAndSize)
{
    // Rows are padded to four bytes: 321 pixels of 24 bits take 963 bytes, so the stride is 964
    // and 240 rows give 231360. A negative height counts by its magnitude, while a width of zero
    // or less gives 0. The width 0x7FFFFFFF gives 0 too, as its stride would not fit 32 bits.
    struct Case
    {
        int32_t width, height, bits;
        uint32_t stride;
        uint64_t size;
    } cases[] = {
        {320, 240, 24, 960, 230400},
        {321, 240, 24, 964, 231360},
        {320, -240, 24, 960, 230400},
        {320, 240, 8, 320, 76800},
        {1, 1, 8, 4, 4},
        {0, 240, 24, 0, 0},
        {-5, 240, 24, 0, 0},
        {320, 0, 24, 960, 0},
        {1, 536870911, 24, 4, 2147483644},
        {1, -536870912, 24, 4, 2147483648},
        {26800, 26800, 24, 80400, 2154720000},
        {0x7FFFFFFF, 1, 24, 0, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
        EXPECT_EQ(FrameStride(c.width, c.bits), c.stride);
        // The 64-bit size stays exact beyond the sample limit. Height 536870911 at stride 4 gives
        // 2147483644, which FrameSize keeps; one row more gives 2147483648, which FrameSize turns
        // into 0.
        EXPECT_EQ(FrameSize64(c.width, c.height, c.bits), c.size);
        // The size everyone uses: only frames a media sample can carry.
        EXPECT_EQ(FrameSize(c.width, c.height, c.bits), c.size <= 0x7FFFFFFF ? c.size : 0u);
    }
}

TEST(AddAttributes, BringIntoRangeRepairsStoredValues)
{
    _ADDATTRIBUTES a = DefaultAddAttributes();
    a.nFrames = 37;
    a.nFactors[0] = -4;
    a.nFactors[9] = 250;
    a.nCurFrame = 8;
    BringIntoRange(a);
    // A bad count falls back to 2 and is not clamped to the nearest limit. The current frame is
    // then limited by the repaired count, so 8 becomes 1.
    EXPECT_EQ(a.nFrames, 2);
    EXPECT_EQ(a.nFactors[0], 0);
    EXPECT_EQ(a.nFactors[9], 100);
    EXPECT_EQ(a.nCurFrame, 1);
}

// The apply operation never refuses a record: it ignores or clamps.
TEST(ApplyOperation, ClampsOrIgnoresOutOfRangeValues)
{
    // A count outside 2 to 10 leaves the old one in force, and the current frame is clamped
    // against the count that results. In {4, 50, 7, 4, 3} the 50 is ignored, 4 stays, and 7
    // becomes 3, the last index of four frames.
    struct Case
    {
        int32_t currentFrames, requestedFrames, requestedCurFrame;
        int32_t expectedFrames, expectedCurFrame;
    } cases[] = {
        {2, 1, 0, 2, 0},   {2, 0, 0, 2, 0}, {2, -3, 0, 2, 0}, {2, 11, 0, 2, 0}, {4, 2, 0, 2, 0},
        {2, 10, 0, 10, 0}, {2, 3, 7, 3, 2}, {4, 50, 7, 4, 3}, {2, 2, -1, 2, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "frames " << c.requestedFrames << " cur " << c.requestedCurFrame);
        Rig rig;
        rig.integrator.InitAddAttributes(DefaultAddAttributes());
        rig.Apply([&](_ADDATTRIBUTES &a) { a.nFrames = c.currentFrames; });
        _ADDATTRIBUTES r = rig.Attributes();
        r.nFrames = c.requestedFrames;
        r.nCurFrame = c.requestedCurFrame;
        EXPECT_EQ(rig.integrator.SetAddAttributes(r), kS_OK);
        EXPECT_EQ(rig.Attributes().nFrames, c.expectedFrames);
        EXPECT_EQ(rig.Attributes().nCurFrame, c.expectedCurFrame);
    }
}

// Factors are clamped to 0 to 100, but a flag is not reduced to 0 or 1: 5 and 7 read back as they
// were set.
TEST(ApplyOperation, ClampsFactorsAndKeepsFlagsAsGiven)
{
    Rig rig;
    rig.integrator.InitAddAttributes(DefaultAddAttributes());
    _ADDATTRIBUTES r = rig.Attributes();
    r.nFactors[0] = -5;
    r.nFactors[1] = 150;
    r.nFactors[2] = 37;
    r.bEnable = 5;
    r.bAverage = 7;
    EXPECT_EQ(rig.integrator.SetAddAttributes(r), kS_OK);
    const _ADDATTRIBUTES a = rig.Attributes();
    EXPECT_EQ(a.nFactors[0], 0);
    EXPECT_EQ(a.nFactors[1], 100);
    EXPECT_EQ(a.nFactors[2], 37);
    EXPECT_EQ(a.bEnable, 5);
    EXPECT_EQ(a.bAverage, 7);
}

TEST(ApplyOperation, ReadRejectsNullRecord)
{
    Rig rig;
    EXPECT_EQ(rig.integrator.GetAddAttributes(nullptr), kE_POINTER);
}

TEST(ApplyOperation, SlidingModeSetWhileStoppedBuildsNoRingUntilStreamingStarts)
{
    Rig rig;
    rig.integrator.InitAddAttributes(DefaultAddAttributes());
    rig.Apply([](_ADDATTRIBUTES &a) {
        a.bPreserveFrameRate = 1;
        a.nFrames = 4;
    });
    // The flag is stored at once, but there is no ring before streaming starts.
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    EXPECT_EQ(rig.Attributes().bPreserveFrameRate, 1);
    ASSERT_EQ(rig.Start(), kS_OK);
    EXPECT_EQ(rig.integrator.RingFactorIndices(), (std::vector<int32_t>{0, 1, 2, 3}));
    // Filling begins at the head, whose slot is 0, so the first frame gets the first factor.
    EXPECT_EQ(rig.integrator.m_pFillNode, rig.integrator.m_pRingHead);
    rig.Stop();
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    EXPECT_EQ(rig.integrator.m_pAccumulator, nullptr);
}

} // namespace
} // namespace qx::test
