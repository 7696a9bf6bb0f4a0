// The fast clip renderer gives exactly the reference renderer's frames, and
// the pieces it is built from (the noise levels of the vector kernel, the
// jump ahead in the noise stream) equal what they stand for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SceneNoise.h"
#include "SceneNoiseRows.h"
#include "SyntheticScene.h"
#include "SyntheticSceneReference.h"

namespace
{

using qx::tool::CNoiseRandom;
using qx::tool::CSyntheticScene;
using qx::tool::CSyntheticSceneReference;
using qx::tool::CXorshiftJump;
using qx::tool::XorshiftState;

// Every CPU level this machine has, highest first.
std::vector<qx::CpuLevel> Levels()
{
    // Counts down from the detected level to 0, so the list holds at least one level whenever
    // detection gives 0 or more.
    std::vector<qx::CpuLevel> levels;
    for (int l = static_cast<int>(qx::DetectCpuLevel()); l >= 0; --l)
        levels.push_back(static_cast<qx::CpuLevel>(l));
    return levels;
}

// Scenes made while it lives use kernels up to `level`.
class CLevelLimit
{
  public:
    // The old limit is read in the initializer, before the body replaces it.
    explicit CLevelLimit(qx::CpuLevel level)
        : m_Saved(qx::GetCpuLevelLimit())
    {
        qx::SetCpuLevelLimit(level);
    }
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test
    // function early and would otherwise leave the limit set for later tests.
    ~CLevelLimit() { qx::SetCpuLevelLimit(m_Saved); }

  private:
    qx::CpuLevel m_Saved;
};

TEST(SceneNoise, KernelLevelsEqualTheRuleForEverySumAndLevel)
{
    // One entry for each sum from 0 to kTwelveByteSumMax inclusive, hence the extra element.
    int16_t levels[qx::tool::kTwelveByteSumMax + 1];
    for (qx::CpuLevel level : Levels())
        for (uint32_t tenths = 0; tenths <= 1000; ++tenths)
        {
            // The level is passed straight in, so this test needs no CLevelLimit. The array is
            // reused, and each call must fill it afresh for the new tenths.
            qx::tool::KernelLevels(level, tenths, levels);
            for (uint32_t sum = 0; sum <= qx::tool::kTwelveByteSumMax; ++sum)
                ASSERT_EQ(levels[sum], qx::tool::NoiseOfSum(sum, tenths))
                    << "sum " << sum << ", tenths " << tenths << ", level " << static_cast<int>(level);
        }
}

TEST(SceneNoise, JumpEqualsThatManySteps)
{
    // Zero steps must leave the state unchanged; the last entry is 36864 steps.
    const uint64_t stepCounts[] = {0, 1, 2, 3, 4, 5, 31, 64, 127, 138, 1000, 3 * 4096 * 3};
    for (uint64_t seed : {1ull, 0x123456789ABCDEFull})
        for (uint64_t steps : stepCounts)
        {
            CNoiseRandom walked(seed);
            // A copy, taken before the loop, because Next moves the generator's own state on and
            // the jump has to start from where the walk did.
            const XorshiftState start = walked.State();
            for (uint64_t i = 0; i < steps; ++i)
                walked.Next();
            const XorshiftState jumped = CXorshiftJump(steps).Apply(start);
            EXPECT_EQ(std::memcmp(&jumped, &walked.State(), sizeof(XorshiftState)), 0)
                << steps << " steps from seed " << seed;
        }
}

uint64_t SquaredDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    // The sum is 64 bits wide because 32 would overflow: a 1280x720 RGB24 frame has 2764800 bytes,
    // and at the largest square, 65025, they add up to about 180 billion. The loop runs over the
    // size of a, so b must be at least as long.
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

struct SceneCase
{
    int32_t width, height;
    bool gray;
    uint32_t noiseTenths, seed;
};

// Sizes around the four-row groups and the eight-byte vector steps, odd
// widths with row padding, the smallest and widest clips, strong noise that
// clamps often, and no noise.
const SceneCase kCases[] = {
    {16, 16, false, 200, 1},   {16, 16, true, 200, 1},   {17, 21, false, 75, 7},     {17, 21, true, 75, 7},
    {46, 30, false, 350, 11},  {46, 30, true, 350, 11},  {19, 18, false, 1000, 3},   {23, 19, true, 1000, 3},
    {321, 243, false, 200, 5}, {322, 241, true, 5, 9},   {64, 48, false, 0, 1},      {61, 47, true, 0, 1},
    {4096, 16, false, 200, 2}, {16, 4096, true, 200, 2}, {1280, 720, false, 200, 1},
};

TEST(SyntheticScene, FramesEqualTheReferenceAtEveryLevel)
{
    // The last index needs more than 32 bits, so a renderer that cuts the frame index down to 32
    // bits would give frame 5 and fail. The order must stay ascending for the early break below.
    const uint64_t indices[] = {0, 1, 2, 77, 1000003, (1ull << 40) + 5};
    for (qx::CpuLevel level : Levels())
        for (const SceneCase &c : kCases)
        {
            // Must come before the scene is constructed, since the limit acts on scenes made while
            // it lives.
            const CLevelLimit limit(level);
            const CSyntheticScene fast(c.width, c.height, c.gray, c.noiseTenths, c.seed);
            const CSyntheticSceneReference reference(c.width, c.height, c.gray, c.noiseTenths, c.seed);
            ASSERT_EQ(fast.FrameSize(), reference.FrameSize());
            // Of the cases above only 1280x720, with 921600 pixels, passes this bound; 4096x16 has
            // 65536. It renders frames 0, 1 and 2 only, to keep the test short.
            const bool large = static_cast<size_t>(c.width) * c.height > 100000;
            for (uint64_t index : indices)
            {
                if (large && index > 2)
                    break;
                const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                          (c.gray ? " gray" : " rgb24") + ", level " +
                                          std::to_string(static_cast<int>(level)) + ", noise " +
                                          std::to_string(c.noiseTenths) + ", frame " + std::to_string(index);
                std::vector<uint8_t> expectedClean(reference.FrameSize()),
                    expectedNoisy(reference.FrameSize());
                reference.RenderClean(index, expectedClean.data());
                reference.RenderNoisy(index, expectedNoisy.data());
                // Filled with garbage first: every byte, padding included, must be written.
                std::vector<uint8_t> clean(fast.FrameSize(), 0xA5), noisy(fast.FrameSize(), 0x5A);
                fast.RenderClean(index, clean.data());
                const uint64_t squared = fast.RenderNoisy(index, noisy.data());
                // These two stop the test on a mismatch, because the sums below are meaningful
                // only when both frames are right.
                ASSERT_EQ(clean, expectedClean) << where;
                ASSERT_EQ(noisy, expectedNoisy) << where;
                // The sum returned while rendering is checked against a plain count over the two
                // buffers, then against the separate measuring call, which must also give zero for
                // the clean frame itself.
                EXPECT_EQ(squared, SquaredDifference(noisy, clean)) << where;
                EXPECT_EQ(fast.SquaredErrorToClean(index, noisy.data()), squared) << where;
                EXPECT_EQ(fast.SquaredErrorToClean(index, clean.data()), 0u) << where;
            }
        }
}

} // namespace
