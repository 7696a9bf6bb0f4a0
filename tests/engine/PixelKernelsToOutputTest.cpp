// The kernels that write the new sum straight into an output buffer give, at
// every level, the bytes of the reference followed by a copy, and write
// nothing else.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelTestSupport.h"

namespace qx::test
{
namespace
{

// The reference and every fast level: the scalar forms are checked against
// the plain reference too.
std::vector<PixelKernels> AllLevels()
{
    std::vector<PixelKernels> levels;
    PixelKernels scalar{};
    // FastLevels starts one step above Scalar, so the scalar entry is added here by hand and
    // appears once, at the front of the list.
    PixelKernelsForLevel(CpuLevel::Scalar, &scalar);
    levels.push_back(scalar);
    for (const PixelKernels &k : FastLevels())
        levels.push_back(k);
    return levels;
}

// Filled by position in RandomArguments, so the field order must match its braced lists. The slide
// test uses all three values, the accumulate test only addWeight and divisor.
struct Arguments
{
    int32_t removeWeight, addWeight, divisor;
};

// Random weights of either sign, the integrator's -f, +f form, and arguments
// outside the fast range, which must take the reference's way.
Arguments RandomArguments(std::mt19937 &rng, int round)
{
    // Each 17th round takes the next entry in turn: round 0 the first, 17 the second, 34 the zero
    // divisor, 51 the last, 68 the first again. These rounds draw nothing from rng.
    static const Arguments outside[] = {{-101, 101, 1}, {-50, 50, 11}, {-50, 50, 0}, {300, -300, 1}};
    if (round % 17 == 0)
        return outside[(round / 17) % 4];
    const int32_t divisor = static_cast<int32_t>(1 + rng() % 10);
    if (rng() % 2)
    {
        // The factor lies in 0 to 100, so the pair runs from no change at 0 to -100, +100.
        const int32_t factor = static_cast<int32_t>(rng() % 101);
        return {-factor, factor, divisor};
    }
    // Both weights lie in -100 to 100. Braces evaluate left to right, so the remove weight takes
    // the earlier draw and a seed gives the same pair with any compiler.
    return {static_cast<int32_t>(rng() % 201) - 100, static_cast<int32_t>(rng() % 201) - 100, divisor};
}

// Lengths up to a few vectors at mismatched offsets, then large odd ones.
std::vector<size_t> Lengths()
{
    std::vector<size_t> lengths;
    // Runs from the empty buffer to 97 bytes, which is three 32-byte vectors and one byte, so each
    // tail length after a whole vector occurs.
    for (size_t n = 0; n <= 3 * 32 + 1; ++n)
        lengths.push_back(n);
    for (size_t n : {size_t(1000003), size_t(3 << 20) + 7})
        lengths.push_back(n);
    return lengths;
}

TEST(KernelsToOutput, SlideToEqualsTheSlideThenACopyAtEveryLevelLengthAndOffset)
{
    const std::vector<PixelKernels> levels = AllLevels();
    PrintLevelsRun("slide into an output", levels);
    // The seed is fixed and no draw happens inside the loop over levels, so a failing length and
    // offset comes back with the same bytes on a CPU with other levels.
    std::mt19937 rng(31);
    int round = 0;
    for (size_t n : Lengths())
    {
        // Short lengths try all 32 offsets, the large ones just two to bound the run time. The
        // round counter runs on across lengths, so the out-of-range arguments fall on changing
        // offsets.
        for (size_t offset = 0; offset < (n < 1000 ? 32u : 2u); ++offset, ++round)
        {
            const Bytes acc = RandomBytes(rng, n), slot = RandomBytes(rng, n), src = RandomBytes(rng, n);
            // Random earlier contents make a byte the kernel fails to write show up as a mismatch.
            const Bytes outBefore = RandomBytes(rng, n);
            const Arguments x = RandomArguments(rng, round);
            Bytes expectedAcc = acc, expectedSlot = slot;
            SlideFrameScalar(expectedAcc.data(), expectedSlot.data(), src.data(), n, x.removeWeight,
                             x.addWeight, x.divisor);
            for (const PixelKernels &k : levels)
            {
                SCOPED_TRACE(testing::Message()
                             << LevelName(k.level) << ", length " << n << ", offset " << offset << ", w "
                             << x.removeWeight << "/" << x.addWeight << ", N " << x.divisor);
                for (SlideToFn slideTo : {k.slideTo, k.slideToStream})
                {
                    SCOPED_TRACE(slideTo == k.slideTo ? "stores through the cache" : "streaming stores");
                    // Fresh copies for each call, since the kernel changes its buffers. The odd
                    // multipliers take each buffer through all 32 alignments at differing
                    // distances: offset 1 puts them at 1, 10, 18 and 6.
                    GuardedBuffer a(acc, offset), o(slot, (offset * 7 + 3) % 32),
                        s(src, (offset * 13 + 5) % 32), out(outBefore, (offset * 5 + 1) % 32);
                    slideTo(a.data(), o.data(), s.data(), out.data(), n, x.removeWeight, x.addWeight,
                            x.divisor);
                    // The sum must land in the accumulator as well as in the output.
                    ASSERT_TRUE(a.Content() == expectedAcc);
                    ASSERT_TRUE(out.Content() == expectedAcc);
                    ASSERT_TRUE(o.Content() == expectedSlot);
                    ASSERT_TRUE(s.Content() == src);
                    ASSERT_TRUE(a.GuardsIntact() && o.GuardsIntact() && s.GuardsIntact() &&
                                out.GuardsIntact());
                }
            }
        }
    }
}

TEST(KernelsToOutput, AccumulateToWritesTheSumIntoTheOutputAndLeavesTheAccumulatorAtEveryLevel)
{
    const std::vector<PixelKernels> levels = AllLevels();
    std::mt19937 rng(32);
    int round = 0;
    for (size_t n : Lengths())
    {
        for (size_t offset = 0; offset < (n < 1000 ? 32u : 2u); ++offset, ++round)
        {
            const Bytes acc = RandomBytes(rng, n), src = RandomBytes(rng, n);
            const Bytes outBefore = RandomBytes(rng, n);
            const Arguments x = RandomArguments(rng, round);
            Bytes expected = acc;
            AccumulateFrameScalar(expected.data(), src.data(), n, x.addWeight, x.divisor);
            for (const PixelKernels &k : levels)
            {
                SCOPED_TRACE(testing::Message() << LevelName(k.level) << ", length " << n << ", offset "
                                                << offset << ", w " << x.addWeight << ", N " << x.divisor);
                GuardedBuffer a(acc, offset), s(src, (offset * 13 + 5) % 32),
                    out(outBefore, (offset * 5 + 1) % 32);
                // The output comes first here, while slideTo takes it fourth.
                k.accumulateTo(out.data(), a.data(), s.data(), n, x.addWeight, x.divisor);
                ASSERT_TRUE(out.Content() == expected);
                // Unlike after slideTo, the accumulator must still hold its old bytes.
                ASSERT_TRUE(a.Content() == acc);
                ASSERT_TRUE(s.Content() == src);
                ASSERT_TRUE(a.GuardsIntact() && s.GuardsIntact() && out.GuardsIntact());
            }
        }
    }
}

} // namespace
} // namespace qx::test
