// The fast kernels of every level give the reference's bytes exactly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelTestSupport.h"
#include "PixelKernelsFast.h"

namespace qx::test
{
namespace
{

// The randomized tests pick an entry with rng() % 10, so that number must change together with the
// length of this list.
constexpr int32_t kDivisors[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Every weight; under ThreadSanitizer, whose instrumentation makes a byte loop
// some twenty times slower and which looks for nothing in these single-thread
// kernels, every fifth weight (the full sweep runs in the other builds).
std::vector<int32_t> SweepWeights()
{
#if defined(__SANITIZE_THREAD__)
    // Step 5 still visits -100, 0 and 100, with 41 weights in place of 201.
    const int32_t step = 5;
#else
    const int32_t step = 1;
#endif
    std::vector<int32_t> weights;
    for (int32_t w = -100; w <= 100; w += step)
        weights.push_back(w);
    return weights;
}

// The vector kernels form each contribution as (s * multiplier) >> shift:
// equal to the byte rule's two truncating divisions for every source byte,
// weight and divisor they take.
TEST(FastArithmetic, MultiplyAndShiftEqualsBothDivisionsForEveryByteWeightAndDivisor)
{
    for (int32_t n = 1; n <= kMaxFastDivisor; ++n)
    {
        for (int32_t m = 0; m <= kMaxFastWeight; ++m)
        {
            const ContributionScale scale = ScaleForWeight(m, n);
            // The multiplier must fit in 16 unsigned bits. The product is then at most 255 *
            // 65535, below 2^24, and a shift of at least 8 brings the result under 2^16.
            ASSERT_LT(scale.multiplier, 65536u);
            ASSERT_GE(scale.shift, 8);
            for (uint32_t s = 0; s <= 255; ++s)
            {
                // The percentage is truncated before the division by N: s = 200, m = 50, N = 3
                // gives 100, then 33. Only magnitudes are checked here, so the sign of a weight
                // plays no part.
                const uint32_t c = (s * static_cast<uint32_t>(m) / 100) / static_cast<uint32_t>(n);
                ASSERT_EQ((s * scale.multiplier) >> scale.shift, c)
                    << "s = " << s << ", |w| = " << m << ", N = " << n;
            }
        }
    }
}

// Index i holds accumulator byte i % 256 and source byte i / 256: every pair once.
struct AllBytePairs
{
    AllBytePairs()
        : acc(65536)
        , src(65536)
    {
        for (size_t i = 0; i < 65536; ++i)
        {
            // The cast keeps the low byte: i = 4660 (0x1234) pairs accumulator 0x34 with source
            // 0x12.
            acc[i] = static_cast<uint8_t>(i);
            src[i] = static_cast<uint8_t>(i >> 8);
        }
    }
    Bytes acc, src;
};

// Returns a.size() when no byte differs, which the slide test uses to tell a wrong accumulator
// from a wrong slot. b must be at least as long as a.
size_t FirstDifference(const Bytes &a, const Bytes &b)
{
    size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        ++i;
    return i;
}

// Fixture that hands each test the fast kernels available here; the tests loop over them and
// compare each with the scalar functions.
class EveryLevel : public testing::Test
{
  protected:
    // Runs once for the whole suite, so the list of levels is printed a single time and appears
    // even when the tests are skipped.
    static void SetUpTestSuite()
    {
        PrintLevelsRun("fast levels checked against the reference", FastLevels());
    }

    void SetUp() override
    {
        levels = FastLevels();
        // A skip in SetUp keeps the test body from running; with no levels to loop over it would
        // otherwise pass without comparing anything.
        if (levels.empty())
            GTEST_SKIP() << "only the reference is built for this CPU";
    }
    std::vector<PixelKernels> levels;
};

TEST_F(EveryLevel, AccumulateEqualsTheReferenceForEveryByteWeightAndDivisor)
{
    const AllBytePairs pairs;
    // Kept to show at the end that no kernel wrote to its source, which is shared by all the
    // iterations.
    const Bytes source = pairs.src;
    for (int32_t w : SweepWeights())
    {
        for (int32_t d : kDivisors)
        {
            Bytes expected = pairs.acc;
            AccumulateFrameScalar(expected.data(), pairs.src.data(), expected.size(), w, d);
            for (const PixelKernels &k : levels)
            {
                // Each kernel starts from a fresh accumulator, since the call overwrites it in
                // place.
                Bytes got = pairs.acc;
                k.accumulate(got.data(), pairs.src.data(), got.size(), w, d);
                if (got != expected)
                {
                    const size_t i = FirstDifference(got, expected);
                    FAIL() << LevelName(k.level) << ": a = " << int(pairs.acc[i])
                           << ", s = " << int(pairs.src[i]) << ", w = " << w << ", N = " << d << ": "
                           << int(got[i]) << " instead of " << int(expected[i]);
                }
            }
        }
    }
    EXPECT_EQ(pairs.src, source);
}

TEST_F(EveryLevel, FusedSlideEqualsRemoveCopyAddForEveryByteWeightAndDivisor)
{
    // Accumulator and outgoing byte run through every pair; the incoming byte
    // is a third pattern that meets each pair with a different value.
    const AllBytePairs pairs;
    Bytes incoming(65536);
    // For a fixed outgoing byte the odd factor 151 makes the incoming byte take all 256 values as
    // the accumulator byte runs through its own. For example i = 513 (accumulator 1, outgoing 2)
    // gives 151 + 14 = 165.
    for (size_t i = 0; i < incoming.size(); ++i)
        incoming[i] = static_cast<uint8_t>(i * 151 + (i >> 8) * 7);
    const Bytes incomingBefore = incoming;

    for (int32_t w : SweepWeights())
    {
        for (int32_t d : kDivisors)
        {
            Bytes expectedAcc = pairs.acc;
            Bytes expectedSlot = pairs.src;
            // The outgoing frame is taken off with -w and the incoming one added with w. As w runs
            // from -100 to 100, each of the two steps sees both signs.
            SlideFrameScalar(expectedAcc.data(), expectedSlot.data(), incoming.data(), incoming.size(), -w, w,
                             d);
            for (const PixelKernels &k : levels)
            {
                Bytes acc = pairs.acc;
                Bytes slot = pairs.src;
                k.slide(acc.data(), slot.data(), incoming.data(), incoming.size(), -w, w, d);
                if (acc != expectedAcc || slot != expectedSlot)
                {
                    const size_t i = FirstDifference(acc, expectedAcc);
                    // An index below the size means the accumulator differs; otherwise the
                    // accumulator is right and the slot must be the one that is wrong.
                    FAIL() << LevelName(k.level) << ": w = " << w << ", N = " << d
                           << (i < acc.size() ? ", first wrong accumulator byte " : ", slot differs at ")
                           << (i < acc.size() ? i : FirstDifference(slot, expectedSlot));
                }
            }
        }
    }
    EXPECT_EQ(incoming, incomingBefore);
}

struct Shape
{
    size_t length;
    // Distances from a 64-byte boundary, as GuardedBuffer takes them. The accumulate test has no
    // slot and ignores slotOffset.
    size_t accOffset, slotOffset, srcOffset;
};

// Every length up to a few vectors at every offset, then odd and large sizes.
std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    // Lengths 0 to 97 cover the empty call, sizes below one 32-byte vector, and up to three such
    // vectors with one byte left over.
    for (size_t length = 0; length <= 3 * 32 + 1; ++length)
    {
        // The factors 7 and 13 are odd, so slot and source also go through all 32 offsets. Neither
        // ever equals the accumulator's offset, so a kernel cannot pass by relying on equal
        // alignment.
        for (size_t offset = 0; offset < 32; ++offset)
            shapes.push_back({length, offset, (offset * 7 + 3) % 32, (offset * 13 + 5) % 32});
    }
    // These lengths leave 1, 3 and 7 bytes after the last full 32-byte vector, so the tail is
    // exercised after long runs too.
    for (size_t length : {size_t(230400 + 1), size_t(1000003), size_t(3 << 20) + 7})
    {
        shapes.push_back({length, 0, 0, 0});
        shapes.push_back({length, 1, 17, 31});
    }
    return shapes;
}

int32_t RandomWeight(std::mt19937 &rng)
{
    // The cast comes before the subtraction because rng() is unsigned: a remainder of 0 must
    // become -100, not wrap to a huge value.
    return static_cast<int32_t>(rng() % 201) - 100;
}

TEST_F(EveryLevel, AccumulateTouchesOnlyItsBytesAtEveryLengthAndOffset)
{
    std::mt19937 rng(20240611);
    for (const Shape &shape : Shapes())
    {
        const Bytes acc = RandomBytes(rng, shape.length);
        const Bytes src = RandomBytes(rng, shape.length);
        const int32_t w = RandomWeight(rng);
        const int32_t d = kDivisors[rng() % 10];
        Bytes expected = acc;
        AccumulateFrameScalar(expected.data(), src.data(), expected.size(), w, d);
        for (const PixelKernels &k : levels)
        {
            SCOPED_TRACE(testing::Message()
                         << LevelName(k.level) << ", length " << shape.length << ", offsets "
                         << shape.accOffset << "/" << shape.srcOffset << ", w " << w << ", N " << d);
            // New buffers for each level, so that one kernel's writes or damaged guards cannot
            // affect the next check.
            GuardedBuffer a(acc, shape.accOffset), s(src, shape.srcOffset);
            k.accumulate(a.data(), s.data(), shape.length, w, d);
            // Compared inside ASSERT_TRUE so that a failure reports the trace above and not the
            // contents of buffers that can exceed 3 MB.
            ASSERT_TRUE(a.Content() == expected);
            ASSERT_TRUE(s.Content() == src);
            ASSERT_TRUE(a.GuardsIntact());
            ASSERT_TRUE(s.GuardsIntact());
        }
    }
}

TEST_F(EveryLevel, FusedSlideTouchesOnlyItsBytesAtEveryLengthAndOffset)
{
    std::mt19937 rng(7);
    for (const Shape &shape : Shapes())
    {
        const Bytes acc = RandomBytes(rng, shape.length);
        const Bytes slot = RandomBytes(rng, shape.length);
        const Bytes src = RandomBytes(rng, shape.length);
        // Independent weights of either sign, and the integrator's form -f, +f.
        int32_t removeWeight = RandomWeight(rng), addWeight = RandomWeight(rng);
        // About half of the shapes replace the two independent weights with a matched pair from 0
        // to 100.
        if (rng() % 2)
        {
            const int32_t factor = static_cast<int32_t>(rng() % 101);
            removeWeight = -factor;
            addWeight = factor;
        }
        const int32_t d = kDivisors[rng() % 10];
        Bytes expectedAcc = acc, expectedSlot = slot;
        SlideFrameScalar(expectedAcc.data(), expectedSlot.data(), src.data(), shape.length, removeWeight,
                         addWeight, d);
        for (const PixelKernels &k : levels)
        {
            SCOPED_TRACE(testing::Message()
                         << LevelName(k.level) << ", length " << shape.length << ", offsets "
                         << shape.accOffset << "/" << shape.slotOffset << "/" << shape.srcOffset << ", w "
                         << removeWeight << "/" << addWeight << ", N " << d);
            GuardedBuffer a(acc, shape.accOffset), o(slot, shape.slotOffset), s(src, shape.srcOffset);
            k.slide(a.data(), o.data(), s.data(), shape.length, removeWeight, addWeight, d);
            ASSERT_TRUE(a.Content() == expectedAcc);
            ASSERT_TRUE(o.Content() == expectedSlot);
            ASSERT_TRUE(s.Content() == src);
            // With three separate buffers, a stray write past any of them shows up in its own
            // guard zone.
            ASSERT_TRUE(a.GuardsIntact() && o.GuardsIntact() && s.GuardsIntact());
        }
    }
}

// Weights and divisors the settings rules never produce still get the
// reference's answer: the fast kernels hand them over instead of wrapping.
TEST_F(EveryLevel, ArgumentsOutsideTheFastRangeGetTheReferenceResult)
{
    struct Case
    {
        int32_t removeWeight, addWeight, divisor;
    };
    // Each row has a weight beyond 100 in magnitude or a divisor outside 1 to 10. In {-1000, 100,
    // 1} only the removal weight is out of range, so that row tests the slide alone; accumulate
    // receives an ordinary 100 and 1.
    const Case cases[] = {{-101, 101, 1}, {-100, 150, 2}, {-1000, 100, 1},  {-50, 50, 11},
                          {-50, 50, 0},   {-50, 50, -3},  {-100, 100, 200}, {300, -300, 1}};
    std::mt19937 rng(99);
    // 200 bytes make six 32-byte vectors and 8 more bytes, enough for a kernel to enter its vector
    // loop if it failed to hand the call over.
    const size_t n = 200;
    const Bytes acc = RandomBytes(rng, n), slot = RandomBytes(rng, n), src = RandomBytes(rng, n);
    for (const Case &c : cases)
    {
        Bytes expectedAcc = acc;
        AccumulateFrameScalar(expectedAcc.data(), src.data(), n, c.addWeight, c.divisor);
        Bytes expectedSlideAcc = acc, expectedSlot = slot;
        SlideFrameScalar(expectedSlideAcc.data(), expectedSlot.data(), src.data(), n, c.removeWeight,
                         c.addWeight, c.divisor);
        for (const PixelKernels &k : levels)
        {
            SCOPED_TRACE(testing::Message() << LevelName(k.level) << ", w " << c.removeWeight << "/"
                                            << c.addWeight << ", N " << c.divisor);
            Bytes a = acc;
            k.accumulate(a.data(), src.data(), n, c.addWeight, c.divisor);
            EXPECT_EQ(a, expectedAcc);
            Bytes slideAcc = acc, o = slot;
            // Works on its own copies, because the accumulate call above has already changed a.
            k.slide(slideAcc.data(), o.data(), src.data(), n, c.removeWeight, c.addWeight, c.divisor);
            EXPECT_EQ(slideAcc, expectedSlideAcc);
            EXPECT_EQ(o, expectedSlot);
        }
    }
}

} // namespace
} // namespace qx::test
