#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread streaming([&] {
        std::vector<uint8_t> bytes(rig.frameSize);
        for (int k = 0; !stop; ++k)
        {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = InputByte(i, k);
            ASSERT_EQ(rig.Send(k, bytes), kS_OK);
            ++frames;
        }
    });
    std::thread modes([&] {
        for (int i = 0; i < 12 && !stop; ++i)
            rig.Apply([i](_ADDATTRIBUTES &a) {
                a.bPreserveFrameRate = i % 3 != 0;
                a.nFrames = 2 + (i * 3) % 9;
            });
    });
    std::thread counts([&] {
        for (int i = 0; i < 400 && !stop; ++i)
        {
            rig.Apply([i](_ADDATTRIBUTES &a) {
                a.nFrames = 2 + (i * 5) % 9;
                a.nCurFrame = i % 10;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    modes.join();
    counts.join();
    stop = true;
    streaming.join();
    rig.Stop();

    EXPECT_GT(frames.load(), 0);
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
