/*
 * Drives the integrator with small known frames and compares each delivered frame with a sum
 * computed by the scalar kernel. The fixture sets the defaults, applies a configuration, starts
 * streaming and sends numbered frames, while the host in the Rig records what is delivered. In
 * batch mode one output leaves per full batch; in sliding mode each input gives an output,
 * unchanged until the window is full. Further tests change settings while streaming, make
 * allocations, buffers or deliveries fail, and call the settings operations during a delivery.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "FrameMemory.h"
#include "TestHost.h"
#include "Watchdog.h"

namespace qx::test
{
namespace
{

using Bytes = std::vector<uint8_t>;

// Frames of four bytes (4 x 1 pixels, 8 bits), each input a known pattern.
Bytes Frame(int k)
{
    // The casts wrap at 256: the third byte of frame 7 is 280 - 256 = 24. The bytes differ within
    // a frame, so mixed-up positions show.
    return {uint8_t(10 * k), uint8_t(20 * k), uint8_t(40 * k), uint8_t(k)};
}

// Starts from zero and adds frame by frame, so each term is divided and the running sum clamped
// just as in a stream. The divisor is the frame count when averaging and 1 otherwise.
Bytes WeightedSum(std::initializer_list<std::pair<int, int32_t>> frames, int32_t divisor = 1)
{
    Bytes acc(4, 0);
    for (auto [k, w] : frames)
    {
        const Bytes f = Frame(k);
        AccumulateFrameScalar(acc.data(), f.data(), 4, w, divisor);
    }
    return acc;
}

class Integrator : public testing::Test
{
  protected:
    void SetUp() override { rig.integrator.InitAddAttributes(DefaultAddAttributes()); }
    // The failure setting outlives the fixture, so a test that stops early must not leave it on
    // for the next one.
    void TearDown() override { SetAllocationFailureAfter(-1); }

    // The factors listed fill the slots from 0 upwards; slots beyond the list keep their values.
    // The averaging flag is not touched either.
    void Configure(int32_t frames, bool sliding, std::initializer_list<int32_t> factors = {})
    {
        rig.Apply([&](_ADDATTRIBUTES &a) {
            a.nFrames = frames;
            a.bPreserveFrameRate = sliding;
            int i = 0;
            for (int32_t f : factors)
                a.nFactors[i++] = f;
        });
    }

    void SendFrames(int first, int last)
    {
        // A failed assertion leaves only this helper, not the test that called it.
        for (int k = first; k <= last; ++k)
            ASSERT_EQ(rig.Send(k, Frame(k)), kS_OK);
    }

    std::vector<int> DeliveredIds()
    {
        std::vector<int> ids;
        for (const DeliveredFrame &d : rig.host.delivered)
            ids.push_back(d.inputId);
        return ids;
    }

    // The checked access throws when fewer frames were delivered than expected, where a plain
    // index would read past the end.
    Bytes Output(size_t i) { return rig.host.delivered.at(i).bytes; }

    Rig rig;
};

TEST_F(Integrator, BatchOfThreeOutputsEveryThirdFrameWithItsTimes)
{
    Configure(3, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 6);
    // An output carries the number of the input that completed its batch. Frames 1, 2, 4 and 5
    // deliver nothing.
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{3, 6}));
    EXPECT_EQ(Output(0), WeightedSum({{1, 100}, {2, 100}, {3, 100}}));
    EXPECT_EQ(Output(1), WeightedSum({{4, 100}, {5, 100}, {6, 100}}));
}

TEST_F(Integrator, BatchWeightsEachPositionWithItsOwnFactor)
{
    Configure(3, false, {100, 50, 25});
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 3);
    EXPECT_EQ(Output(0), WeightedSum({{1, 100}, {2, 50}, {3, 25}}));
}

TEST_F(Integrator, SlidingWindowWarmsUpThenFollowsEachFrameSlot)
{
    Configure(3, true, {100, 50, 25});
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 5);
    // Every input yields an output: frames 1 and 2 pass unchanged while the window of three fills,
    // and frame 3 is the first sum.
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Output(0), Frame(1));
    EXPECT_EQ(Output(1), Frame(2));
    EXPECT_EQ(Output(2), WeightedSum({{1, 100}, {2, 50}, {3, 25}}));
    // Frame 4 takes slot 0 like frame 1: the slot follows the sequence number.
    EXPECT_EQ(Output(3), WeightedSum({{2, 50}, {3, 25}, {4, 100}}));
    // Frame 5 takes slot 1 from frame 2 and so is weighted with 50, while frames 3 and 4 keep
    // their slots.
    EXPECT_EQ(Output(4), WeightedSum({{3, 25}, {4, 100}, {5, 50}}));
}

TEST_F(Integrator, AveragingDividesByTheFrameCount)
{
    rig.Apply([](_ADDATTRIBUTES &a) {
        a.nFrames = 3;
        a.bAverage = 1;
    });
    ASSERT_EQ(rig.Start(), kS_OK);
    for (int k = 0; k < 3; ++k)
        rig.SendFill(k, 200);
    // Each frame is divided before it is added: 200 / 3 gives 66, and three times 66 is 198, not
    // 200.
    EXPECT_EQ(Output(0), Bytes(4, 198));
}

// Frames 7 and 8 arrive while the effect is off; they pass unchanged and do not enter the sum.
// Once it is on again, frame 3 completes the window that frames 1 and 2 began.
TEST_F(Integrator, EffectOffPassesFramesAndKeepsTheIntegrationState)
{
    for (bool sliding : {false, true})
    {
        SCOPED_TRACE(sliding ? "sliding" : "batch");
        rig.host.delivered.clear();
        Configure(3, sliding);
        ASSERT_EQ(rig.Start(), kS_OK);
        SendFrames(1, 2);
        rig.Apply([](_ADDATTRIBUTES &a) { a.bEnable = 0; });
        // Sliding mode has delivered two warm-up frames by now and batch mode none, so the checks
        // count from here.
        const size_t before = rig.host.delivered.size();
        SendFrames(7, 8);
        ASSERT_EQ(rig.host.delivered.size(), before + 2);
        EXPECT_EQ(Output(before), Frame(7));
        EXPECT_EQ(Output(before + 1), Frame(8));
        rig.Apply([](_ADDATTRIBUTES &a) { a.bEnable = 1; });
        SendFrames(3, 3);
        EXPECT_EQ(rig.host.delivered.back().bytes, WeightedSum({{1, 100}, {2, 100}, {3, 100}}));
        rig.Stop();
    }
}

TEST_F(Integrator, FactorChangedInsideTheWindowRemovesWithTheNewFactor)
{
    Configure(2, true, {100, 100});
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 2);
    rig.Apply([](_ADDATTRIBUTES &a) { a.nFactors[0] = 50; });
    SendFrames(3, 3); // removes frame 1 at 50 although it was added at 100
    // The sum keeps what the old factor put in. The first byte is 10 + 20 = 30, less 5 for frame 1
    // at 50, plus 15 for frame 3 at 50: 40, where a fresh sum of frames 2 and 3 would give 35.
    Bytes expected = WeightedSum({{1, 100}, {2, 100}});
    const Bytes f1 = Frame(1), f3 = Frame(3);
    AccumulateFrameScalar(expected.data(), f1.data(), 4, -50, 1);
    AccumulateFrameScalar(expected.data(), f3.data(), 4, 50, 1);
    EXPECT_EQ(rig.host.delivered.back().bytes, expected);
}

// The accumulator is updated in place and not summed anew, so the 145 cut off when 400 was clamped
// to 255 stays missing after frame 1 leaves: 210 - 145 = 65.
TEST_F(Integrator, SaturatedWindowDiffersFromAFreshSum)
{
    Configure(2, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    rig.SendFill(1, 200);
    rig.SendFill(2, 200); // 255
    rig.SendFill(3, 10);  // 255 - 200 + 10, not 210
    EXPECT_EQ(rig.host.delivered.back().bytes, Bytes(4, 65));
}

TEST_F(Integrator, SwitchingSlidingOffStartsAnEmptyBatchAfterAPause)
{
    Configure(3, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 4);
    const auto t0 = std::chrono::steady_clock::now();
    rig.Apply([](_ADDATTRIBUTES &a) { a.bPreserveFrameRate = 0; });
    // The call itself takes the pause, so it returns no sooner than 100 milliseconds after it
    // began.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    rig.host.delivered.clear();
    SendFrames(5, 7);
    // Had anything of the old window counted towards the batch, an output would have come before
    // frame 7.
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{7}));
    EXPECT_EQ(Output(0), WeightedSum({{5, 100}, {6, 100}, {7, 100}}));
}

// Frame 1 belongs to the unfinished batch and is discarded by the switch. The new window starts
// with frame 2, so frames 2 and 3 pass through and frame 4 gives the first sum, without frame 1.
TEST_F(Integrator, SwitchingSlidingOnWhileRunningBuildsARingAndWarmsUp)
{
    Configure(3, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 1);
    rig.Apply([](_ADDATTRIBUTES &a) { a.bPreserveFrameRate = 1; });
    EXPECT_EQ(rig.integrator.RingFactorIndices(), (std::vector<int32_t>{0, 1, 2}));
    rig.host.delivered.clear();
    SendFrames(2, 4);
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(Output(0), Frame(2));
    EXPECT_EQ(Output(2), WeightedSum({{2, 100}, {3, 100}, {4, 100}}));
}

TEST_F(Integrator, ChangingTheFrameCountInSlidingModeRebuildsTheRing)
{
    Configure(3, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 4);
    const auto t0 = std::chrono::steady_clock::now();
    rig.Apply([](_ADDATTRIBUTES &a) { a.nFrames = 5; });
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(rig.integrator.RingFactorIndices(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(rig.Attributes().bPreserveFrameRate, 1);
    rig.host.delivered.clear();
    SendFrames(5, 9);
    // The new ring of five starts empty, so four frames pass through before frame 9 completes the
    // window.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Output(i), Frame(5 + i));
    EXPECT_EQ(Output(4), WeightedSum({{5, 100}, {6, 100}, {7, 100}, {8, 100}, {9, 100}}));
}

TEST_F(Integrator, ChangingAveragingRestartsTheWindowButNotABatch)
{
    Configure(3, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 4);
    rig.Apply([](_ADDATTRIBUTES &a) { a.bAverage = 1; });
    rig.host.delivered.clear();
    SendFrames(5, 7);
    // The old sum was built without the divisor, so the window is filled again: two frames pass
    // before the first averaged sum.
    EXPECT_EQ(Output(0), Frame(5));
    EXPECT_EQ(Output(1), Frame(6));
    EXPECT_EQ(Output(2), WeightedSum({{5, 100}, {6, 100}, {7, 100}}, 3));
    rig.Stop();

    rig.host.delivered.clear();
    // Averaging is still on from the first half, so frame 1 enters this batch divided by 3.
    Configure(3, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 1);
    rig.Apply([](_ADDATTRIBUTES &a) {
        a.bAverage = 0;
        a.nFrames = 2;
    });
    SendFrames(2, 2); // the batch goes on and ends at the new count
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{2}));
    // The batch keeps the share already added and only later frames use the new divisor. The first
    // byte is 10 / 3 = 3 plus 20, so 23.
    Bytes expected = WeightedSum({{1, 100}}, 3);
    const Bytes f2 = Frame(2);
    AccumulateFrameScalar(expected.data(), f2.data(), 4, 100, 1);
    EXPECT_EQ(Output(0), expected);
}

TEST_F(Integrator, DeliveryErrorIsReturnedAndTheStateStillAdvances)
{
    Configure(2, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    rig.host.deliveryResult = kE_FAIL;
    // Frame 1 returns success although deliveries are set to fail, because it only joins the batch
    // and delivers nothing.
    SendFrames(1, 1);
    EXPECT_EQ(rig.Send(2, Frame(2)), kE_FAIL);
    rig.host.deliveryResult = kS_OK;
    rig.host.delivered.clear();
    SendFrames(3, 4);
    // The failed batch counts as finished. Had it stayed open, frame 3 would have added to the old
    // sum.
    EXPECT_EQ(Output(0), WeightedSum({{3, 100}, {4, 100}}));
}

// A batch whose output never reached Transform leaves nothing behind: the
// next batch holds its own frames only.
TEST_F(Integrator, ABatchLostBeforeTransformDoesNotLeakIntoTheNext)
{
    struct Loss
    {
        const char *how;
        HResult bufferResult;
        size_t outputSize;
        HResult expected;
    };
    // An output size of 3 is one byte short of the four-byte frame, while 0 leaves the buffer at a
    // usable size.
    const Loss kLosses[] = {
        {"no output buffer", kE_OUTOFMEMORY, 0, kE_OUTOFMEMORY},
        {"a short output buffer", kS_OK, 3, kVFW_E_BUFFER_OVERFLOW},
    };
    for (const Loss &loss : kLosses)
    {
        SCOPED_TRACE(loss.how);
        // Each loss gets its own rig, so nothing left by one case can affect the next.
        Rig lossRig;
        lossRig.integrator.InitAddAttributes(DefaultAddAttributes());
        lossRig.Apply([](_ADDATTRIBUTES &a) {
            a.nFrames = 2;
            a.bPreserveFrameRate = 0;
        });
        ASSERT_EQ(lossRig.Start(), kS_OK);
        lossRig.host.bufferResult = loss.bufferResult;
        lossRig.host.outputSize = loss.outputSize;
        // Frame 1 succeeds even with the failure set, since an output buffer is needed only when
        // frame 2 completes the batch.
        ASSERT_EQ(lossRig.Send(1, Frame(1)), kS_OK);
        EXPECT_EQ(lossRig.Send(2, Frame(2)), loss.expected);
        lossRig.host.bufferResult = kS_OK;
        lossRig.host.outputSize = 0;
        ASSERT_EQ(lossRig.Send(3, Frame(3)), kS_OK);
        ASSERT_EQ(lossRig.Send(4, Frame(4)), kS_OK);
        ASSERT_EQ(lossRig.host.delivered.size(), 1u);
        EXPECT_EQ(lossRig.host.delivered[0].bytes, WeightedSum({{3, 100}, {4, 100}}));
    }
}

TEST_F(Integrator, ShortInputIsDroppedAndShortOutputIsAnError)
{
    Configure(2, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    SendFrames(1, 1);
    EXPECT_EQ(rig.Send(99, Bytes(3, 255)), kS_OK);
    EXPECT_EQ(rig.host.dropped, 1);
    // The dropped frame takes no place in the batch. Counted, it would have completed the batch in
    // place of frame 2.
    EXPECT_EQ(rig.integrator.m_nBatchCount, 1u);
    SendFrames(2, 2);
    EXPECT_EQ(Output(0), WeightedSum({{1, 100}, {2, 100}}));

    rig.host.outputSize = 3;
    SendFrames(3, 3);
    // An input that is too short is skipped with success, but an output that is too short fails
    // the call, and only on the frame that needs the output.
    EXPECT_EQ(rig.Send(4, Frame(4)), kVFW_E_BUFFER_OVERFLOW);
}

TEST_F(Integrator, LargerSamplesAreReadOnlyUpToTheFrameSize)
{
    Configure(2, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    for (int k = 1; k <= 3; ++k)
    {
        Bytes big = Frame(k);
        // The filler beyond the first four bytes would show in the sum if it were taken for
        // pixels.
        big.resize(64, 0xEE);
        ASSERT_EQ(rig.Send(k, big), kS_OK);
    }
    Bytes out = Output(2);
    // Only the first four bytes are compared; the output may be longer than a frame.
    out.resize(4);
    EXPECT_EQ(out, WeightedSum({{2, 100}, {3, 100}}));
}

TEST_F(Integrator, OutOfMemoryAtStreamingStartLeavesNothingAllocated)
{
    // With 0 the accumulator fails, with 1 the first node, with 2 that node's buffer and with 3
    // the second node. Each start must undo whatever it had already allocated.
    for (int successes : {0, 1, 2, 3})
    {
        SCOPED_TRACE(successes);
        Configure(3, true);
        SetAllocationFailureAfter(successes); // accumulator, then node/buffer pairs
        EXPECT_EQ(rig.integrator.StartIntegration(true, rig.frameSize), kE_OUTOFMEMORY);
        SetAllocationFailureAfter(-1);
        EXPECT_EQ(rig.integrator.m_pAccumulator, nullptr);
        EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    }
}

TEST_F(Integrator, OutOfMemoryBuildingARingKeepsBatchMode)
{
    Configure(3, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    // A ring of three needs three node and buffer pairs, so three allocations end partway through
    // and the partial ring must be freed.
    SetAllocationFailureAfter(3);
    rig.Apply([](_ADDATTRIBUTES &a) { a.bPreserveFrameRate = 1; });
    SetAllocationFailureAfter(-1);
    EXPECT_EQ(rig.Attributes().bPreserveFrameRate, 0);
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    SendFrames(1, 3);
    // The accumulator survives the failed switch: the batch still runs to frame 3.
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{3}));

    // A new frame count that cannot get its ring leaves sliding mode off.
    rig.Apply([](_ADDATTRIBUTES &a) { a.bPreserveFrameRate = 1; });
    ASSERT_EQ(rig.Attributes().bPreserveFrameRate, 1);
    SetAllocationFailureAfter(1);
    rig.Apply([](_ADDATTRIBUTES &a) { a.nFrames = 6; });
    SetAllocationFailureAfter(-1);
    EXPECT_EQ(rig.Attributes().bPreserveFrameRate, 0);
    // The new count is kept although its ring failed, so it now sets the batch length.
    EXPECT_EQ(rig.Attributes().nFrames, 6);
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
}

TEST_F(Integrator, RingRotationMovesBuffersAndSlotsNotPixels)
{
    Configure(3, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    TestIntegrator &in = rig.integrator;
    std::vector<uint8_t *> before;
    for (FrameNode *n = in.m_pRingHead; n; n = n->pNext)
        before.push_back(n->pFrame);
    in.RotateRing();
    std::vector<uint8_t *> after;
    for (FrameNode *n = in.m_pRingHead; n; n = n->pNext)
        after.push_back(n->pFrame);
    // Comparing the buffer pointers shows that a rotation brings the oldest buffer to the end
    // without copying a frame. Each slot number travels with its buffer, so the factor of a stored
    // frame stays the same.
    EXPECT_EQ(after, (std::vector<uint8_t *>{before[1], before[2], before[0]}));
    EXPECT_EQ(in.RingFactorIndices(), (std::vector<int32_t>{1, 2, 0}));

    // The removed node no longer belongs to the ring. It is appended again below so that FreeRing
    // releases it with the others.
    FrameNode *last = in.RemoveLastNode();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(in.RingFactorIndices(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(in.m_pRingTail->pNext, nullptr);
    in.AppendNode(last);
    EXPECT_EQ(in.m_pRingTail, last);
    in.FreeRing();
    EXPECT_EQ(in.m_pRingHead, nullptr);
    EXPECT_EQ(in.m_pRingTail, nullptr);
    EXPECT_EQ(in.RemoveLastNode(), nullptr);
    in.RotateRing(); // an empty ring stays empty
}

TEST_F(Integrator, SettingsOperationsReturnAtOnceWhileAPausedGraphHoldsTheDelivery)
{
    // Waiting for the held delivery would deadlock the settings calls.
    qxtest::CWatchdog watchdog(std::chrono::seconds(10), "the settings calls beside a held delivery");
    Configure(2, false);
    ASSERT_EQ(rig.Start(), kS_OK);
    rig.host.graphState = kGraphPaused;
    std::atomic<bool> inDelivery{false}, release{false};
    rig.host.onDeliver = [&](const TestFrame &) {
        inDelivery = true;
        while (!release)
            std::this_thread::yield();
    };
    // The first frame of a batch of two delivers nothing, so it cannot be caught in the callback;
    // frame 2 is the one held.
    SendFrames(1, 1);
    std::thread streaming([&] { rig.Send(2, Frame(2)); });
    // Waits until the delivery is really in progress, since otherwise the settings calls might run
    // before it and prove nothing.
    while (!inDelivery)
        std::this_thread::yield();
    _ADDATTRIBUTES a{};
    EXPECT_EQ(rig.integrator.GetAddAttributes(&a), kS_OK);
    a.nFactors[0] = 10;
    EXPECT_EQ(rig.integrator.SetAddAttributes(a), kS_OK);
    // The callback spins until this is set, so it must come before the join.
    release = true;
    streaming.join();
    EXPECT_EQ(rig.Attributes().nFactors[0], 10);
}

TEST_F(Integrator, SampleCallbackOnTheStreamingThreadMayChangeSettings)
{
    // A streaming thread that waited for its own frame would never return.
    qxtest::CWatchdog watchdog(std::chrono::seconds(10), "the settings calls on the streaming thread");
    Configure(2, true);
    ASSERT_EQ(rig.Start(), kS_OK);
    int calls = 0;
    rig.host.onDeliver = [&](const TestFrame &) {
        // Acts on the third delivery only, when the window of two is full and the ring in use.
        if (calls++ != 2)
            return;
        const int queries = rig.host.graphStateQueries;
        _ADDATTRIBUTES a{};
        EXPECT_EQ(rig.integrator.GetAddAttributes(&a), kS_OK);
        a.bPreserveFrameRate = 0;
        EXPECT_EQ(rig.integrator.SetAddAttributes(a), kS_OK);
        EXPECT_EQ(rig.host.graphStateQueries, queries) << "no graph query on the streaming thread";
    };
    SendFrames(1, 6);
    EXPECT_EQ(rig.Attributes().bPreserveFrameRate, 0);
    EXPECT_EQ(rig.integrator.m_pRingHead, nullptr);
    // Frame 3 is still delivered from the window during which the mode changed. Then frames 4 and
    // 5 form a batch that leaves as 5, and frame 6 waits for a partner.
    EXPECT_EQ(DeliveredIds(), (std::vector<int>{1, 2, 3, 5}));
}

} // namespace
} // namespace qx::test
