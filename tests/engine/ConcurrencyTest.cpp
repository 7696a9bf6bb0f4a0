#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestHost.h"

namespace qx::test {
namespace {

// Two threads change the settings (modes, frame count, factors, averaging)
// while a third integrates frames; every frame must be integrated or passed
// whole, and no buffer may be used after it was released.
TEST(IntegratorConcurrency, SettingsChangeWhileFramesAreIntegrated)
{
    Rig rig(64, 16, 24);
    rig.integrator.InitAddAttributes(DefaultAddAttributes());
    ASSERT_EQ(rig.Start(), kS_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread streaming([&] {
        std::vector<uint8_t> bytes(rig.frameSize);
        for (int k = 0; !stop; ++k) {
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(i * 7 + k);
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
    std::thread factors([&] {
        for (int i = 0; i < 400 && !stop; ++i) {
            rig.Apply([i](_ADDATTRIBUTES &a) {
                a.nFactors[i % 10] = (i * 37) % 101;
                a.bAverage = (i / 7) % 2;
                a.bEnable = i % 11 != 0;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    modes.join();
    factors.join();
    stop = true;
    streaming.join();
    rig.Stop();

    EXPECT_GT(frames.load(), 0);
    std::lock_guard<std::mutex> lock(rig.host.deliveredLock);
    EXPECT_FALSE(rig.host.delivered.empty());
    for (const DeliveredFrame &d : rig.host.delivered)
        ASSERT_EQ(d.bytes.size(), rig.frameSize);
}

} // namespace
} // namespace qx::test
