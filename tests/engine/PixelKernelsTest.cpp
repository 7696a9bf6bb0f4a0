/*
 * Pins the scalar byte arithmetic to hand-computed results and checks how a kernel level is
 * chosen. The arithmetic tests call AccumulateFrameScalar on a few bytes, then use it as the
 * yardstick for SlideFrameScalar. The selection tests move the CPU level limit, which is shared
 * state, so they save it first and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "PixelKernels.h"

namespace qx::test
{
namespace
{

// One accumulator byte and the result of adding one source byte to it. The product is divided by
// 100, then by the divisor, truncating each time, and the sum is clamped to 0..255: 199 * -33 /
// 100 gives -65, so 100 becomes 35.
struct ByteCase
{
    const char *what;
    uint8_t accumulator, source;
    int32_t weight, divisor;
    uint8_t expected;
};

// The byte rule's worked examples.
const ByteCase kByteCases[] = {
    {"saturates at 255", 250, 200, 100, 1, 255},
    {"saturates at 0", 10, 200, -100, 1, 0},
    {"averaging divides after the percentage", 0, 200, 50, 3, 33},
    {"a factor below 100 loses the fraction", 7, 1, 99, 1, 7},
    {"a factor of 0 changes nothing", 42, 255, 0, 1, 42},
    {"negative products truncate towards zero", 100, 199, -33, 1, 35},
    {"averaged removal truncates towards zero", 100, 200, -100, 3, 34},
    {"plain sum inside the range", 100, 55, 100, 1, 155},
};

TEST(ByteRule, WorkedExamples)
{
    for (const ByteCase &c : kByteCases)
    {
        SCOPED_TRACE(c.what);
        uint8_t acc = c.accumulator;
        AccumulateFrameScalar(&acc, &c.source, 1, c.weight, c.divisor);
        EXPECT_EQ(acc, c.expected);
    }
}

TEST(ByteRule, RemovalFromASaturatedSumDoesNotRestoreIt)
{
    // The second addition clamps 400 to 255 and the excess is lost, so removing 200 leaves 55
    // although two frames of 200 remain.
    uint8_t acc = 0;
    const uint8_t s = 200;
    for (int i = 0; i < 3; ++i)
        AccumulateFrameScalar(&acc, &s, 1, 100, 1);
    EXPECT_EQ(acc, 255);
    AccumulateFrameScalar(&acc, &s, 1, -100, 1);
    EXPECT_EQ(acc, 55);
}

TEST(ByteRule, AveragingSumsTruncatedShares)
{
    uint8_t acc = 0;
    const uint8_t s = 200;
    for (int i = 0; i < 3; ++i)
        AccumulateFrameScalar(&acc, &s, 1, 100, 3);
    // Each share is 200 / 3 = 66, and three of them make 198; dividing the full sum once would
    // give 200.
    EXPECT_EQ(acc, 198);
}

TEST(ByteRule, SlideEqualsRemoveCopyAdd)
{
    std::vector<uint8_t> acc = {250, 10, 128, 0, 255};
    std::vector<uint8_t> slot = {200, 5, 64, 0, 255};
    const std::vector<uint8_t> src = {3, 250, 64, 255, 0};
    std::vector<uint8_t> expectAcc = acc;
    std::vector<uint8_t> expectSlot = slot;
    // Removal must read the slot before the copy overwrites it. For the first byte, 250 loses 120
    // / 2 = 60, then gains 2 / 2 = 1, ending at 191.
    AccumulateFrameScalar(expectAcc.data(), expectSlot.data(), 5, -60, 2);
    expectSlot = src;
    AccumulateFrameScalar(expectAcc.data(), expectSlot.data(), 5, 80, 2);

    SlideFrameScalar(acc.data(), slot.data(), src.data(), 5, -60, 80, 2);
    EXPECT_EQ(acc, expectAcc);
    EXPECT_EQ(slot, src);
}

TEST(KernelSelection, ScalarIsAlwaysAvailableAndTheLimitIsHonoured)
{
    PixelKernels k{};
    ASSERT_TRUE(PixelKernelsForLevel(CpuLevel::Scalar, &k));
    EXPECT_EQ(k.accumulate, &AccumulateFrameScalar);

    const CpuLevel before = GetCpuLevelLimit();
    SetCpuLevelLimit(CpuLevel::Scalar);
    EXPECT_EQ(SelectPixelKernels().level, CpuLevel::Scalar);
    SetCpuLevelLimit(before);
    EXPECT_LE(static_cast<int>(SelectPixelKernels().level), static_cast<int>(DetectCpuLevel()));
}

TEST(KernelSelection, EveryLevelUpToTheDetectedOneCanBeForced)
{
    const CpuLevel before = GetCpuLevelLimit();
    const int detected = static_cast<int>(DetectCpuLevel());
    // Shows in the log which levels the identity tests covered on this machine.
    std::cout << "[ detected ] CPU level " << detected << "\n";
    for (int level = 0; level <= static_cast<int>(CpuLevel::AVX2); ++level)
    {
        SCOPED_TRACE(level);
        PixelKernels k{};
        const bool available = PixelKernelsForLevel(static_cast<CpuLevel>(level), &k);
        // Relies on the levels being numbered in ascending order, with each one up to the detected
        // level available.
        EXPECT_EQ(available, level <= detected);
        if (available)
        {
            EXPECT_EQ(static_cast<int>(k.level), level);
        }
        SetCpuLevelLimit(static_cast<CpuLevel>(level));
        // A limit above the detected level does not raise the choice; it only caps it.
        EXPECT_EQ(static_cast<int>(SelectPixelKernels().level), std::min(level, detected));
    }
    SetCpuLevelLimit(before);
#if defined(__x86_64__) || defined(__i386__)
    // SSE2 is the baseline of both Windows builds.
    EXPECT_GE(detected, static_cast<int>(CpuLevel::SSE2));
#endif
}

} // namespace
} // namespace qx::test
