// Frames made ahead on worker threads come back in the order asked for, each
// made once into its own buffer, and a cancel hands every buffer back with
// no worker still writing to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RenderAhead.h"
#include "SyntheticScene.h"

namespace
{

using qx::tool::CRenderAhead;

TEST(RenderAhead, FramesComeBackInOrderAsTheSceneMakesThem)
{
    const qx::tool::CSyntheticScene scene(64, 40, false, 200, 3);
    for (unsigned workers : {1u, 3u, 8u})
    {
        CRenderAhead ahead(workers, [&](uint64_t i, uint8_t *p) { return scene.RenderNoisy(i, p); });
        const size_t depth = 5;
        std::vector<std::vector<uint8_t>> buffers(depth, std::vector<uint8_t>(scene.FrameSize()));
        std::vector<uint8_t> expected(scene.FrameSize());
        uint64_t next = 0;
        for (uint64_t i = 0; i < 40; ++i)
        {
            while (ahead.Queued() < depth && next < 40)
            {
                std::vector<uint8_t> &buffer = buffers[next % depth];
                ahead.Push(next, buffer.data(), &buffer);
                ++next;
            }
            void *tag = nullptr;
            uint64_t squared = 0;
            ASSERT_TRUE(ahead.TakeOldest(&tag, &squared));
            EXPECT_EQ(tag, &buffers[i % depth]) << "frame " << i << ", " << workers << " workers";
            EXPECT_EQ(squared, scene.RenderNoisy(i, expected.data()));
            EXPECT_EQ(buffers[i % depth], expected) << "frame " << i << ", " << workers << " workers";
        }
        void *tag = nullptr;
        uint64_t result = 0;
        EXPECT_FALSE(ahead.TakeOldest(&tag, &result));
    }
}

TEST(RenderAhead, CancelHandsBackEveryBufferWithNoWriterLeft)
{
    std::atomic<int> making{0}, made{0};
    CRenderAhead ahead(2, [&](uint64_t, uint8_t *p) {
        ++making;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *p = 1;
        --making;
        ++made;
        return 0;
    });
    uint8_t buffers[6] = {};
    for (uint64_t i = 0; i < 6; ++i)
        ahead.Push(i, &buffers[i], &buffers[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // two frames begun
    const std::vector<void *> tags = ahead.Cancel();
    EXPECT_EQ(making.load(), 0);
    ASSERT_EQ(tags.size(), 6u);
    for (size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], &buffers[i]);
    EXPECT_LT(made.load(), 6); // the frames not begun were dropped
    EXPECT_EQ(ahead.Queued(), 0u);
    const int before = made.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(made.load(), before); // nothing runs on after the cancel
}

TEST(RenderAhead, EndsWithFramesStillQueued)
{
    uint8_t buffers[4] = {};
    {
        CRenderAhead ahead(2, [](uint64_t, uint8_t *p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *p = 7;
            return 0;
        });
        for (uint64_t i = 0; i < 4; ++i)
            ahead.Push(i, &buffers[i], nullptr);
    } // the destructor waits for the frames being made
    SUCCEED();
}

} // namespace
