// Frames made ahead on worker threads come back in the order asked for, each
// made once into its own buffer, and a cancel hands every buffer back with
// no worker still writing to it. Frames are held inside the render function
// by a gate, so that the cancel or the end meets frames in the making however
// the threads are scheduled.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// Holds the frames begun until it is opened, and counts what was begun and
// what was finished, so that a test knows which frames are in the making.
class FrameGate
{
  public:
    // The render function: waits for the gate, then writes `value`.
    uint64_t Make(uint8_t *pFrame, uint8_t value)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_begun;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_bOpen; });
        *pFrame = value;
        ++m_finished;
        return 0;
    }
    // True once `count` frames have begun (false after a generous deadline).
    bool WaitBegun(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_begun >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }
    int Begun()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_begun;
    }
    int Finished()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bOpen = false;
    int m_begun = 0;
    int m_finished = 0;
};

TEST(RenderAhead, CancelHandsBackEveryBufferWithNoWriterLeft)
{
    FrameGate gate;
    uint8_t buffers[6] = {};
    int begunAtCancel = 0, finishedAtCancel = 0, finishedAtEnd = 0;
    {
        CRenderAhead ahead(2, [&](uint64_t, uint8_t *p) { return gate.Make(p, 1); });
        for (uint64_t i = 0; i < 6; ++i)
            ahead.Push(i, &buffers[i], &buffers[i]);
        ASSERT_TRUE(gate.WaitBegun(2)) << "the two workers never began a frame";
        // Both workers are held inside a frame: the cancel must wait for them.
        std::vector<void *> tags;
        std::thread cancelling([&] { tags = ahead.Cancel(); });
        gate.Open();
        cancelling.join();
        begunAtCancel = gate.Begun();
        finishedAtCancel = gate.Finished();
        ASSERT_EQ(tags.size(), 6u);
        for (size_t i = 0; i < tags.size(); ++i)
            EXPECT_EQ(tags[i], &buffers[i]);
        EXPECT_EQ(ahead.Queued(), 0u);
    } // the workers are joined: nothing can run on unseen
    finishedAtEnd = gate.Finished();
    EXPECT_EQ(finishedAtCancel, begunAtCancel) << "a frame was still being written after the cancel";
    EXPECT_EQ(buffers[0], 1);
    EXPECT_EQ(buffers[1], 1);
    EXPECT_EQ(finishedAtEnd, finishedAtCancel) << "a frame was made after the cancel";
    int written = 0;
    for (uint8_t b : buffers)
        written += b;
    EXPECT_EQ(written, finishedAtCancel) << "a frame was written twice or into the wrong buffer";
}

TEST(RenderAhead, EndsWithFramesStillQueued)
{
    FrameGate gate;
    uint8_t buffers[4] = {};
    int begunAtEnd = 0;
    {
        auto ahead = std::make_unique<CRenderAhead>(2, [&](uint64_t, uint8_t *p) { return gate.Make(p, 7); });
        for (uint64_t i = 0; i < 4; ++i)
            ahead->Push(i, &buffers[i], nullptr);
        ASSERT_TRUE(gate.WaitBegun(2)) << "the two workers never began a frame";
        // Destroyed with two frames in the making and two not begun.
        std::thread ending([&] { ahead.reset(); });
        gate.Open();
        ending.join();
        begunAtEnd = gate.Begun();
    }
    EXPECT_EQ(gate.Finished(), begunAtEnd) << "the destructor did not wait for the frames being made";
    EXPECT_EQ(buffers[0], 7);
    EXPECT_EQ(buffers[1], 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(buffers[i] == 0 || buffers[i] == 7) << "buffer " << i;
}

} // namespace
