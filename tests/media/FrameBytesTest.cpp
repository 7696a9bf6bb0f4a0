// The host's whole-frame passes: the SSE2 loops against the scalar reference
// on rows of every length around the vector width, with padding that must
// not count, and the counts of a frame with a known number of white pixels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FrameBytes.h"

namespace
{

using namespace qx::tool;

// Random bytes, a quarter of them at 0 or 255, padding filled with 255s so
// that counting it shows.
std::vector<uint8_t> NoisyFrame(const FrameRows &rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> frame(rows.stride * rows.rows, 255);
    for (size_t y = 0; y < rows.rows; ++y)
        for (size_t x = 0; x < rows.rowBytes; ++x)
        {
            const unsigned r = rng();
            frame[y * rows.stride + x] = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
        }
    return frame;
}

TEST(FrameBytes, FastPassesEqualTheReferenceForEveryRowLength)
{
    for (size_t rowBytes = 1; rowBytes <= 200; ++rowBytes)
    {
        // Padded rows, and rows without padding (one run of bytes).
        const FrameRows rows{rowBytes, rowBytes % 2 ? rowBytes + 5 : rowBytes, 7};
        const std::vector<uint8_t> a = NoisyFrame(rows, 1 + static_cast<unsigned>(rowBytes));
        const std::vector<uint8_t> b = NoisyFrame(rows, 1000 + static_cast<unsigned>(rowBytes));
        const ExtremeCounts fast = CountExtremes(a.data(), rows),
                            reference = CountExtremesScalar(a.data(), rows);
        EXPECT_EQ(fast.at255, reference.at255) << rowBytes;
        EXPECT_EQ(fast.at0, reference.at0) << rowBytes;
        const ExtremeCounts sse2 = CountExtremesSSE2(a.data(), rows);
        EXPECT_EQ(sse2.at255, reference.at255) << rowBytes;
        EXPECT_EQ(sse2.at0, reference.at0) << rowBytes;
        const ExtremeCounts whiteOnly = CountExtremes(a.data(), rows, false);
        EXPECT_EQ(whiteOnly.at255, reference.at255) << rowBytes;
        EXPECT_EQ(whiteOnly.at0, 0u) << rowBytes;
        EXPECT_EQ(SumAbsoluteDifference(a.data(), b.data(), rows),
                  SumAbsoluteDifferenceScalar(a.data(), b.data(), rows))
            << rowBytes;
        std::vector<uint8_t> fastSub = a, referenceSub = a;
        SubtractSaturating(fastSub.data(), b.data(), fastSub.size());
        SubtractSaturatingScalar(referenceSub.data(), b.data(), referenceSub.size());
        EXPECT_EQ(fastSub, referenceSub) << rowBytes;
    }
}

TEST(FrameBytes, LongRowsDoNotWrapTheByteCounters)
{
    // More steps than the byte counters can hold, in one row and in one run of rows.
    const FrameRows rows{16 * 1000 + 3, 16 * 1000 + 4, 2};
    const FrameRows run{16 * 1000 + 4, 16 * 1000 + 4, 2};
    const std::vector<uint8_t> zeros(run.stride * run.rows, 0);
    EXPECT_EQ(CountExtremes(zeros.data(), run).at0, run.Bytes());
    EXPECT_EQ(CountExtremesSSE2(zeros.data(), run).at0, run.Bytes());
    const std::vector<uint8_t> white(rows.stride * rows.rows, 255);
    EXPECT_EQ(CountExtremes(white.data(), rows).at255, rows.Bytes());
    EXPECT_EQ(CountExtremesSSE2(white.data(), rows).at255, rows.Bytes());
    const std::vector<uint8_t> black(rows.stride * rows.rows, 0);
    EXPECT_EQ(SumAbsoluteDifference(white.data(), black.data(), rows), rows.Bytes() * 255);
}

TEST(FrameBytes, WhitePixelsOfAKnownCountGiveTheirShare)
{
    // 46x30 RGB24 (stride 140: 2 padding bytes a row), 69 white pixels.
    const FrameRows rows{46 * 3, 140, 30};
    std::vector<uint8_t> frame(rows.stride * rows.rows, 0);
    for (size_t y = 0; y < rows.rows; ++y)
        for (size_t x = 0; x < rows.rowBytes; ++x)
            frame[y * rows.stride + x] = 40;
    for (int i = 0; i < 69; ++i)
        for (int c = 0; c < 3; ++c)
            frame[(i % 30) * rows.stride + (i / 30 * 7) * 3 + c] = 255;
    const ExtremeCounts counts = CountExtremes(frame.data(), rows);
    EXPECT_EQ(counts.at255, 69u * 3);
    EXPECT_EQ(counts.at0, 0u); // the padding is no part of the picture
}

TEST(FrameBytes, SubtractionSaturatesAtZero)
{
    std::vector<uint8_t> frame{10, 200, 0, 255, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 9};
    const std::vector<uint8_t> dark{20, 50, 0, 255, 5, 4, 6, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3};
    SubtractSaturating(frame.data(), dark.data(), frame.size());
    EXPECT_EQ(frame, (std::vector<uint8_t>{0, 150, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}));
}

} // namespace
