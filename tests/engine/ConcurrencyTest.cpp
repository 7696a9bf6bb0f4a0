#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestHost.h"
#include "Watchdog.h"

namespace qx::test
{
namespace
{

// Input bytes stay in 1..25, so that no sum of up to ten frames saturates:
// with every factor at 100 and no averaging an integrated frame then exceeds
// its own input frame at every byte, while a frame passed through unchanged
// equals it.
uint8_t InputByte(size_t i, int k)
{
    return static_cast<uint8_t>(1 + (i * 7 + static_cast<size_t>(k)) % 25);
}

// Frames and settings changes keep pace with each other, not with the clock:
// every change waits for a frame sent since that thread's last change, and the
// streaming thread runs at most a few frames ahead of the changes made. The
// amount of work is then the same however the threads are scheduled.
class Pacer
{
  public:
    explicit Pacer(int framesAhead)
        : m_framesAhead(framesAhead)
    {
    }
    // The streaming thread, before each frame; false once the test is over.
    bool MaySend()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_bOver || m_frames < (m_changes + 1) * m_framesAhead; });
        return !m_bOver;
    }
    void FrameSent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_frames;
        m_changed.notify_all();
    }
    // A settings thread, before a change: waits for a frame after `*pSeen`.
    void WaitForFrameAfter(int *pSeen)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_frames > *pSeen; });
        *pSeen = m_frames;
    }
    void ChangeMade(bool bModeChange = false)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_changes;
        if (bModeChange)
            ++m_modeChanges;
        m_changed.notify_all();
    }
    void WaitForModeChanges(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_modeChanges >= count; });
    }
    void End()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOver = true;
        m_changed.notify_all();
    }
    int Frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }

  private:
    const int m_framesAhead;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_frames = 0;
    int m_changes = 0;
    int m_modeChanges = 0;
    bool m_bOver = false;
};

// Two threads change the settings (modes, frame count) while a third
// integrates frames; every frame delivered must be the frame sent or an
// integration that contains it, never a torn or stale buffer, and no buffer
// may be used after it was released.
TEST(IntegratorConcurrency, SettingsChangeWhileFramesAreIntegrated)
{
    qxtest::CWatchdog watchdog(std::chrono::seconds(60), "the streaming and settings threads");
    Rig rig(64, 16, 24);
    rig.integrator.InitAddAttributes(DefaultAddAttributes());
    ASSERT_EQ(rig.Start(), kS_OK);

    Pacer pacer(8);
    // Each change reads the record and writes it back whole: one thread at a
    // time, so that neither undoes the other's change with a stale copy.
    std::mutex changing;
    std::thread streaming([&] {
        std::vector<uint8_t> bytes(rig.frameSize);
        for (int k = 0; pacer.MaySend(); ++k)
        {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = InputByte(i, k);
            ASSERT_EQ(rig.Send(k, bytes), kS_OK);
            pacer.FrameSent();
        }
    });
    std::thread modes([&] {
        int seen = 0;
        for (int i = 0; i < 12; ++i)
        {
            pacer.WaitForFrameAfter(&seen);
            std::lock_guard<std::mutex> lock(changing);
            rig.Apply([i](_ADDATTRIBUTES &a) {
                a.bPreserveFrameRate = i % 3 != 0;
                a.nFrames = 2 + (i * 3) % 9;
            });
            pacer.ChangeMade(true);
            // One frame wholly after the change, so that each mode meets frames
            // (a frame in flight during the change may still be counted as the
            // next one; the one after it cannot).
            seen = pacer.Frames() + 1;
        }
    });
    // A new frame count in sliding-window mode rebuilds the ring after a
    // pause of its own: a bounded number of those, the rest of the changes
    // move the current frame (and, in batch mode, the count). The count
    // changes are spread over the mode changes, so that both modes meet them.
    std::atomic<int> ringRebuilds{0};
    std::thread counts([&] {
        int seen = 0;
        for (int i = 0; i < 400; ++i)
        {
            pacer.WaitForModeChanges(i / 34);
            pacer.WaitForFrameAfter(&seen);
            std::lock_guard<std::mutex> lock(changing);
            rig.Apply([i, &ringRebuilds](_ADDATTRIBUTES &a) {
                if (!a.bPreserveFrameRate || ringRebuilds.fetch_add(1) < 12)
                    a.nFrames = 2 + (i * 5) % 9;
                a.nCurFrame = i % 10;
            });
            pacer.ChangeMade();
        }
    });
    modes.join();
    counts.join();
    pacer.End();
    streaming.join();
    rig.Stop();

    const int frames = pacer.Frames();
    EXPECT_GE(frames, 412) << "every change met a frame of its own";
    EXPECT_GE(ringRebuilds.load(), 12) << "too few frame counts changed in sliding-window mode";
    std::lock_guard<std::mutex> lock(rig.host.deliveredLock);
    ASSERT_FALSE(rig.host.delivered.empty());
    size_t passedThrough = 0, integrated = 0;
    for (const DeliveredFrame &d : rig.host.delivered)
    {
        SCOPED_TRACE(d.inputId);
        ASSERT_EQ(d.bytes.size(), rig.frameSize);
        size_t equal = 0, greater = 0;
        for (size_t i = 0; i < d.bytes.size(); ++i)
        {
            const uint8_t in = InputByte(i, d.inputId);
            ASSERT_GE(d.bytes[i], in) << "byte " << i << " lost its own input frame";
            (d.bytes[i] == in ? equal : greater)++;
        }
        ASSERT_TRUE(equal == 0 || greater == 0) << equal << " bytes equal the input and " << greater
                                                << " exceed it: neither passed nor integrated";
        (equal ? passedThrough : integrated)++;
    }
    // Both kinds occur: warm-ups pass frames through, batches and windows integrate.
    EXPECT_GT(passedThrough, 0u);
    EXPECT_GT(integrated, 0u);
}

} // namespace
} // namespace qx::test
