// The integrator's output frames do not depend on the kernel level it runs at.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KernelTestSupport.h"
#include "TestHost.h"

namespace qx::test
{
namespace
{

// The outcome of one Integrate call: the frames that came out and the kernel level that produced
// them.
struct IntegrationRun
{
    // Read from the integrator after Start, so the test can tell which kernels really ran instead
    // of assuming that the limit took effect.
    CpuLevel selected = CpuLevel::Scalar;
    std::vector<DeliveredFrame> delivered;
};

// 30 seeded frames of 37 x 5 RGB24 (rows padded to 112 bytes) through an
// integrator of 4 frames; halfway the factors change, so frames added with
// the old factors are removed with the new ones.
IntegrationRun Integrate(CpuLevel limit, bool sliding, bool average)
{
    // The limit outlives the rig, so it is saved here and put back at the end; otherwise later
    // tests would run under this one's limit.
    const CpuLevel before = GetCpuLevelLimit();
    SetCpuLevelLimit(limit);
    IntegrationRun run;
    {
        Rig rig(37, 5, 24);
        rig.integrator.InitAddAttributes(DefaultAddAttributes());
        rig.Apply([&](_ADDATTRIBUTES &a) {
            a.nFrames = 4;
            a.bPreserveFrameRate = sliding;
            a.bAverage = average;
            const int32_t factors[] = {100, 73, 0, 41};
            std::copy(std::begin(factors), std::end(factors), a.nFactors);
        });
        EXPECT_EQ(rig.Start(), kS_OK);
        run.selected = rig.integrator.m_Kernels.level;

        // The fixed seed gives each run the same input frames, which makes the outputs of two
        // levels comparable byte by byte.
        std::mt19937 rng(1234);
        for (int k = 0; k < 30; ++k)
        {
            Bytes frame = RandomBytes(rng, rig.frameSize);
            if (k % 5 == 0)
                std::fill(frame.begin(), frame.begin() + 100, uint8_t(250)); // saturates
            // In batch mode this lands inside the fourth batch, frames 12 to 15. Restarting the
            // batch here would leave 3 + 3 = 6 outputs instead of 7.
            if (k == 15)
                rig.Apply([](_ADDATTRIBUTES &a) {
                    const int32_t factors[] = {55, 100, 100, 12};
                    std::copy(std::begin(factors), std::end(factors), a.nFactors);
                });
            EXPECT_EQ(rig.Send(k, frame), kS_OK);
        }
        rig.Stop();
        // Copied before the block ends, because the host's list is destroyed with the rig.
        run.delivered = rig.host.delivered;
    }
    SetCpuLevelLimit(before);
    return run;
}

TEST(IntegratorKernelLevels, TopLevelDeliversTheScalarFrames)
{
    const CpuLevel top = DetectCpuLevel();
    PixelKernels topKernels{};
    PixelKernelsForLevel(top, &topKernels);
    PrintLevelsRun("integrator at the top level against the scalar one", {topKernels});
    for (bool sliding : {false, true})
    {
        for (bool average : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << (sliding ? "sliding" : "batch") << (average ? ", averaging" : ""));
            const IntegrationRun reference = Integrate(CpuLevel::Scalar, sliding, average);
            const IntegrationRun fast = Integrate(CpuLevel::AVX2, sliding, average);
            EXPECT_EQ(reference.selected, CpuLevel::Scalar);
            EXPECT_EQ(fast.selected, top);
            ASSERT_EQ(fast.delivered.size(), reference.delivered.size());
            // Sliding delivers one output per input. Batches of 4 give 30 / 4 = 7 outputs, and the
            // last two frames never complete a batch.
            ASSERT_EQ(reference.delivered.size(), sliding ? 30u : 7u);
            for (size_t i = 0; i < reference.delivered.size(); ++i)
            {
                EXPECT_EQ(fast.delivered[i].inputId, reference.delivered[i].inputId);
                EXPECT_TRUE(fast.delivered[i].bytes == reference.delivered[i].bytes) << "output " << i;
            }
        }
    }
}

} // namespace
} // namespace qx::test
