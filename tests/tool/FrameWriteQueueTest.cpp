// The output's writer thread: frames written in the order they came, the
// streaming side held back only when every buffer is queued, and nothing
// written after a write that failed.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "FrameWriteQueue.h"

namespace
{

constexpr size_t kFrameBytes = 64;

// What the writer saw: each frame's time and its first byte.
struct Written
{
    std::mutex lock;
    std::vector<std::pair<int64_t, uint8_t>> frames;
    void Add(int64_t t, const uint8_t *p)
    {
        std::lock_guard<std::mutex> hold(lock);
        frames.emplace_back(t, p[0]);
    }
};

// Fills a buffer with the frame's number and queues it at time 10 * n.
void Put(CFrameWriteQueue &queue, int n)
{
    uint8_t *p = nullptr;
    ASSERT_EQ(queue.Acquire(nullptr, &p), CFrameWriteQueue::Slot::Ready);
    memset(p, n, kFrameBytes);
    queue.Submit(10 * n);
}

TEST(FrameWriteQueue, WritesEveryFrameInOrderThroughFewBuffers)
{
    for (size_t buffers : {1u, 2u, 4u})
    {
        Written written;
        CFrameWriteQueue queue;
        ASSERT_TRUE(queue.Start(kFrameBytes, buffers, [&](int64_t t, const uint8_t *p, size_t cb) {
            EXPECT_EQ(cb, kFrameBytes);
            written.Add(t, p);
            return true;
        }));
        for (int n = 0; n < 200; ++n)
            Put(queue, n);
        EXPECT_TRUE(queue.Drain());
        ASSERT_EQ(written.frames.size(), 200u) << buffers << " buffers";
        for (int n = 0; n < 200; ++n)
            EXPECT_EQ(written.frames[n], std::make_pair(int64_t{10} * n, static_cast<uint8_t>(n)));
    }
}

TEST(FrameWriteQueue, HoldsTheStreamBackWhileEveryBufferIsQueued)
{
    // The writer waits at the gate with the first frame: the other buffers
    // queue behind it, and the one after them is not to be had.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE abort = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Written written;
    CFrameWriteQueue queue;
    ASSERT_TRUE(queue.Start(kFrameBytes, 3, [&](int64_t t, const uint8_t *p, size_t) {
        WaitForSingleObject(gate, INFINITE);
        written.Add(t, p);
        return true;
    }));
    for (int n = 0; n < 3; ++n)
        Put(queue, n);
    uint8_t *p = nullptr;
    EXPECT_EQ(queue.Acquire(abort, &p), CFrameWriteQueue::Slot::Aborted);
    SetEvent(gate);
    EXPECT_EQ(queue.Acquire(nullptr, &p), CFrameWriteQueue::Slot::Ready); // a buffer comes free
    memset(p, 3, kFrameBytes);
    queue.Submit(30);
    EXPECT_TRUE(queue.Drain());
    ASSERT_EQ(written.frames.size(), 4u);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(written.frames[n].second, n);
    CloseHandle(gate);
    CloseHandle(abort);
}

TEST(FrameWriteQueue, WritesNothingAfterAFailureAndRefusesTheNextFrame)
{
    // A broken pipe at the third frame: the frames queued behind it are dropped.
    Written written;
    CFrameWriteQueue queue;
    ASSERT_TRUE(queue.Start(kFrameBytes, 4, [&](int64_t t, const uint8_t *p, size_t) {
        if (p[0] == 2)
            return false;
        written.Add(t, p);
        return true;
    }));
    for (int n = 0; n < 4; ++n)
        Put(queue, n);
    EXPECT_FALSE(queue.Drain());
    EXPECT_TRUE(queue.Failed());
    uint8_t *p = nullptr;
    EXPECT_EQ(queue.Acquire(nullptr, &p), CFrameWriteQueue::Slot::Failed);
    ASSERT_EQ(written.frames.size(), 2u);
    EXPECT_EQ(written.frames[1].second, 1);
    queue.Stop();
}

TEST(FrameWriteQueue, StopsWithFramesQueued)
{
    // Stopped while the writer is inside the first frame's write and three
    // more wait: Stop returns, and what was written is in order.
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Written written;
    {
        CFrameWriteQueue queue;
        ASSERT_TRUE(queue.Start(kFrameBytes, 4, [&](int64_t t, const uint8_t *p, size_t) {
            SetEvent(started);
            WaitForSingleObject(gate, INFINITE);
            written.Add(t, p);
            return true;
        }));
        for (int n = 0; n < 4; ++n)
            Put(queue, n);
        ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
        SetEvent(gate);
        queue.Stop();
    }
    ASSERT_GE(written.frames.size(), 1u);
    for (size_t n = 0; n < written.frames.size(); ++n)
        EXPECT_EQ(written.frames[n].second, n);
    CloseHandle(started);
    CloseHandle(gate);
}

} // namespace
