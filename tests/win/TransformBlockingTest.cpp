// The transform base while the graph keeps its output pin blocked
// (IPinFlowControl): every thread that waits for the pin (a sample, a stream
// event, a flush, a pause) is released by Stop, and the graph can reconnect
// the blocked pin meanwhile and let them go on. An active pin that is not
// blocked is never disconnected under a delivery.
#include "TransformFixture.h"

#include <functional>

using namespace qxtest;

namespace
{

IPinFlowControl *FlowOf(CTestTransform *pFilter)
{
    IPinFlowControl *pFlow = nullptr;
    pFilter->OutputPin()->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void **>(&pFlow));
    pFlow->Release(); // the filter outlives the test body
    return pFlow;
}

// A thread that needs the output pin, and what the sink sees once it got it.
struct Waiter
{
    const char *name;
    // The filter runs (else it is stopped) when the pin is blocked.
    bool bRunning;
    std::function<HRESULT(CTestSource *, CTestTransform *)> call;
    std::function<bool(CTestSink *, CTestTransform *)> arrived;
    // Ends what the call began (a flush), if anything.
    std::function<HRESULT(CTestSource *)> finish;
};

const Waiter kWaiters[] = {
    {"Sample", true, [](CTestSource *pSource, CTestTransform *) { return pSource->Send(FrameSample(0)); },
     [](CTestSink *pSink, CTestTransform *) { return pSink->SampleCount() == 1; }, nullptr},
    {"EndOfStream", true, [](CTestSource *pSource, CTestTransform *) { return pSource->SendEndOfStream(); },
     [](CTestSink *pSink, CTestTransform *) { return pSink->EndOfStreamCount() == 1; }, nullptr},
    {"NewSegment", true,
     [](CTestSource *pSource, CTestTransform *) { return pSource->SendNewSegment(0, 4000000, 1.0); },
     [](CTestSink *pSink, CTestTransform *) { return pSink->Segments().size() == 1; }, nullptr},
    {"Flush", true, [](CTestSource *pSource, CTestTransform *) { return pSource->SendBeginFlush(); },
     [](CTestSink *pSink, CTestTransform *) { return pSink->BeginFlushCount() == 1; },
     [](CTestSource *pSource) { return pSource->SendEndFlush(); }},
    {"Pause", false, [](CTestSource *, CTestTransform *pFilter) { return pFilter->Pause(); },
     [](CTestSink *, CTestTransform *pFilter) {
         FILTER_STATE state = State_Stopped;
         pFilter->GetState(0, &state);
         return state == State_Paused && pFilter->nStartStreamingCalls == 1;
     },
     nullptr},
};

class TransformBlocking
    : public TransformChain
    , public testing::WithParamInterface<Waiter>
{
  protected:
    // Builds the chain in the waiter's state, blocks the output pin and
    // starts the waiter, which must then wait.
    void StartWaiter(CWorker &waiting)
    {
        Build();
        if (GetParam().bRunning)
            RunAll();
        ASSERT_HR(S_OK, FlowOf(m_pFilter)->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
        waiting.Start([this] { return GetParam().call(m_pSource, m_pFilter); });
        EXPECT_FALSE(waiting.Wait(150)) << "a blocked pin holds it";
        EXPECT_FALSE(GetParam().arrived(m_pSink, m_pFilter));
    }
};

TEST_P(TransformBlocking, StopReleasesTheThreadWaitingForTheBlockedPin)
{
    CWorker waiting;
    StartWaiter(waiting);
    CWorker stopping;
    stopping.Start([this] { return m_pFilter->Stop(); });
    ASSERT_TRUE(stopping.Wait(2000)) << "Stop waits for the thread that waits for the pin";
    EXPECT_HR(S_OK, stopping.Result());
    ASSERT_TRUE(waiting.Wait(2000)) << "Stop did not release it";
    EXPECT_HR(VFW_E_STATE_CHANGED, waiting.Result());
    EXPECT_EQ(State_Stopped, FilterState());
    EXPECT_FALSE(GetParam().arrived(m_pSink, m_pFilter));
    EXPECT_HR(S_OK, FlowOf(m_pFilter)->Block(0, nullptr));
}

// Block, disconnect, connect again, unblock: from a thread other than the
// one waiting, with the downstream filter stopped for its reconnection.
TEST_P(TransformBlocking, TheGraphReconnectsTheBlockedPinWhileAThreadWaitsForIt)
{
    CWorker waiting;
    StartWaiter(waiting);
    CWorker reconnecting;
    reconnecting.Start([this] {
        m_pSink->Stop();
        HRESULT hr = m_pFilter->OutputPin()->Disconnect();
        if (hr == S_OK)
            hr = m_pSink->Pin()->Disconnect();
        if (hr == S_OK)
            hr = m_pFilter->OutputPin()->Connect(m_pSink->Pin(), nullptr);
        if (hr == S_OK)
            hr = m_pSink->Run(0);
        return hr;
    });
    ASSERT_TRUE(reconnecting.Wait(2000)) << "the blocked pin cannot be reconnected";
    EXPECT_HR(S_OK, reconnecting.Result());
    EXPECT_FALSE(waiting.Wait(50)) << "still blocked";

    EXPECT_HR(S_OK, FlowOf(m_pFilter)->Block(0, nullptr));
    ASSERT_TRUE(waiting.Wait(2000));
    EXPECT_HR(S_OK, waiting.Result());
    EXPECT_TRUE(GetParam().arrived(m_pSink, m_pFilter)) << "through the new connection";
    if (GetParam().finish)
    {
        EXPECT_HR(S_OK, GetParam().finish(m_pSource));
    }
    if (GetParam().bRunning)
    {
        EXPECT_HR(S_OK, m_pSource->Send(FrameSample(1))) << "samples flow on";
    }
}

INSTANTIATE_TEST_SUITE_P(Waiters, TransformBlocking, testing::ValuesIn(kWaiters),
                         [](const testing::TestParamInfo<Waiter> &info) {
                             return std::string(info.param.name);
                         });

class TransformDisconnection : public TransformChain
{
};

TEST_F(TransformDisconnection, AnActivePinThatIsNotBlockedIsNotDisconnectedUnderADelivery)
{
    Build();
    RunAll();
    m_pSink->SetBlockReceive(true);
    CWorker streaming;
    streaming.Start([this] { return m_pSource->Send(FrameSample(0, 0x42)); });
    ASSERT_TRUE(m_pSink->WaitUntilBlocked(2000));

    // The delivery is inside the sink's Receive, through the connection.
    CWorker disconnecting;
    disconnecting.Start([this] { return m_pFilter->OutputPin()->Disconnect(); });
    ASSERT_TRUE(disconnecting.Wait(2000));
    EXPECT_HR(VFW_E_NOT_STOPPED, disconnecting.Result());
    EXPECT_TRUE(m_pFilter->RawOutputPin()->IsConnected());
    EXPECT_TRUE(m_pFilter->RawOutputPin()->InputPin() != nullptr);

    m_pSink->SetBlockReceive(false);
    ASSERT_TRUE(streaming.Wait(2000));
    EXPECT_HR(S_OK, streaming.Result());
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(1, 0x43)));
    std::vector<ReceivedSample> got = m_pSink->Samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0x43, got[1].data[0]);

    // Stopped, the pin disconnects as any pin does.
    StopAll();
    EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
}

} // namespace
