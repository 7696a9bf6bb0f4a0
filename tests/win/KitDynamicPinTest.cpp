// The kit's dynamic output pin (the transform base's output pin is one):
// blocking and unblocking, output-pin uses against the stop event, pending
// and cancelled blocks, activation, and reconnection while active.
#include <TestGraph.h>
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>
#include <TestTransform.h>
#include <Worker.h>

#include "TestChecks.h"

using namespace qxtest;

namespace
{

// Drives a transform's dynamic output pin through blocking, activation and reconnection. The
// streaming side brackets its work with StartUsingOutputPin and StopUsingOutputPin, while the
// controlling side calls Block through IPinFlowControl. A block takes effect once no use is in
// progress, and a new use then waits until the pin is unblocked or the stop event is set. SetUp
// gives the tests a filter, a graph and two events; the first four tests work on an unconnected
// pin, the last one on a full source, transform and sink chain.
class KitDynamicPin : public KitObjectsTest
{
  protected:
    void SetUp() override
    {
        KitObjectsTest::SetUp();
        m_pFilter = CTestTransform::Create();
        m_pGraph = CTestGraph::Create();
        m_pPin = m_pFilter->RawOutputPin();
        // The filter creates its pins on demand, so RawOutputPin can be null until GetPin has been
        // called.
        if (!m_pPin)
        {
            m_pFilter->GetPin(1);
            m_pPin = m_pFilter->RawOutputPin();
        }
        // Both events are manual-reset and start unsignalled: polling them changes nothing, and a
        // test that reuses one must reset it itself.
        m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void **>(&m_pConfig)));
        m_pConfig->Release(); // kept without a reference, like the pin keeps it
        ASSERT_HR(S_OK, m_pFilter->OutputPin()->QueryInterface(IID_IPinFlowControl,
                                                               reinterpret_cast<void **>(&m_pFlow)));
        m_pFlow->Release(); // the filter outlives the test body
    }
    void TearDown() override
    {
        // The pin holds the graph configuration and the stop event without owning them, so they
        // are taken away before the event is closed and the graph released.
        m_pPin->SetConfigInfo(nullptr, nullptr);
        CloseHandle(m_hStop);
        CloseHandle(m_hBlocked);
        EXPECT_LAST_RELEASE(m_pGraph);
        EXPECT_LAST_RELEASE(m_pFilter);
        KitObjectsTest::TearDown();
    }
    bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

    CTestTransform *m_pFilter = nullptr;
    CTestGraph *m_pGraph = nullptr;
    CProcTransformOutputPin *m_pPin = nullptr;
    IGraphConfig *m_pConfig = nullptr;
    IPinFlowControl *m_pFlow = nullptr;
    HANDLE m_hStop = nullptr;
    HANDLE m_hBlocked = nullptr;
};

TEST_F(KitDynamicPin, BlockArguments)
{
    // The flag is either 0, to unblock, or AM_PIN_FLOW_CONTROL_BLOCK, which is 1; 2 is neither.
    EXPECT_HR(E_INVALIDARG, m_pFlow->Block(2, nullptr));
    EXPECT_HR(E_INVALIDARG, m_pFlow->Block(0, m_hBlocked)) << "unblocking takes no event";
    EXPECT_HR(S_FALSE, m_pFlow->Block(0, nullptr)) << "not blocked";
    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_HR(VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    // The pin remembers which thread blocked it: the same request gets a different error from
    // another thread, and gets it at once instead of waiting.
    CWorker other;
    other.Start([this] { return m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
    ASSERT_TRUE(other.Wait(2000));
    EXPECT_HR(VFW_E_PIN_ALREADY_BLOCKED, other.Result());
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));
}

TEST_F(KitDynamicPin, UsesWaitWhileBlockedUntilUnblockedOrStopped)
{
    m_pPin->SetConfigInfo(m_pConfig, m_hStop);
    // Not blocked: at once, whatever the stop event says.
    SetEvent(m_hStop);
    EXPECT_HR(S_OK, m_pPin->StartUsingOutputPin());
    m_pPin->StopUsingOutputPin();
    // Left signalled, the event would end the wait tested next.
    ResetEvent(m_hStop);

    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_TRUE(Signalled(m_hBlocked)) << "no use in progress: blocked at once";
    CWorker streaming;
    // The use has to start on a worker, because it waits for as long as this thread keeps the pin
    // blocked. A use that succeeds is ended again so that no count is left for the next block to
    // wait on.
    streaming.Start([this] {
        HRESULT hr = m_pPin->StartUsingOutputPin();
        if (SUCCEEDED(hr))
            m_pPin->StopUsingOutputPin();
        return hr;
    });
    // Not finishing within 100 ms is taken as waiting; the unblock below must then let it finish.
    EXPECT_FALSE(streaming.Wait(100));
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));
    ASSERT_TRUE(streaming.Wait(2000));
    EXPECT_HR(S_OK, streaming.Result());

    // Blocked and then stopped: the waiting use gives up.
    ResetEvent(m_hBlocked);
    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    CWorker stopped;
    stopped.Start([this] { return m_pPin->StartUsingOutputPin(); });
    EXPECT_FALSE(stopped.Wait(100));
    // The block is still in place, so it is the stop event that ends this wait.
    SetEvent(m_hStop);
    ASSERT_TRUE(stopped.Wait(2000));
    EXPECT_HR(VFW_E_STATE_CHANGED, stopped.Result());
    EXPECT_FALSE(m_pPin->StreamingThreadUsingOutputPin()) << "a failed use counts nothing";
    // Compare the first step of this test: a set stop event does not matter to an unblocked pin,
    // but a blocked pin refuses the use.
    EXPECT_HR(VFW_E_STATE_CHANGED, m_pPin->StartUsingOutputPin()) << "at once while stopped";
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));
}

TEST_F(KitDynamicPin, ABlockWaitsForTheUseInProgress)
{
    // The test thread plays the streaming thread here and holds one use open.
    ASSERT_HR(S_OK, m_pPin->StartUsingOutputPin());
    EXPECT_TRUE(m_pPin->StreamingThreadUsingOutputPin());

    // Asynchronous: pending until the use ends.
    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_FALSE(Signalled(m_hBlocked));
    // Ending the last use completes the pending block and signals its event.
    m_pPin->StopUsingOutputPin();
    EXPECT_TRUE(Signalled(m_hBlocked));
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));

    // A pending block cancelled by an unblock: its event is signalled and the
    // pin stays unblocked when the use ends.
    ResetEvent(m_hBlocked);
    ASSERT_HR(S_OK, m_pPin->StartUsingOutputPin());
    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, m_hBlocked));
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));
    EXPECT_TRUE(Signalled(m_hBlocked));
    m_pPin->StopUsingOutputPin();
    EXPECT_HR(S_OK, m_pPin->StartUsingOutputPin()) << "not blocked";
    m_pPin->StopUsingOutputPin();

    // Synchronous: returns when the use ends.
    ASSERT_HR(S_OK, m_pPin->StartUsingOutputPin());
    // The test thread holds the use, so a synchronous block made here would wait for itself; a
    // worker makes it instead.
    CWorker blocker;
    blocker.Start([this] { return m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
    EXPECT_FALSE(blocker.Wait(100));
    m_pPin->StopUsingOutputPin();
    ASSERT_TRUE(blocker.Wait(2000));
    EXPECT_HR(S_OK, blocker.Result());
    // The block belongs to the first worker's thread and is lifted from another.
    CWorker unblocker;
    unblocker.Start([this] { return m_pFlow->Block(0, nullptr); });
    ASSERT_TRUE(unblocker.Wait(2000));
    EXPECT_HR(S_OK, unblocker.Result()) << "any thread may unblock";
}

TEST_F(KitDynamicPin, ActivationNeedsTheConfigurationAndDrivesTheStopEvent)
{
    EXPECT_HR(E_FAIL, m_pPin->Active()) << "no configuration";
    m_pPin->SetConfigInfo(m_pConfig, nullptr);
    EXPECT_HR(E_FAIL, m_pPin->Active()) << "no stop event";
    m_pPin->SetConfigInfo(m_pConfig, m_hStop);
    // Set beforehand so that the reset made by Active can be seen.
    SetEvent(m_hStop);
    EXPECT_HR(VFW_E_NO_ALLOCATOR, m_pPin->Active()) << "unconnected: nothing to commit";
    EXPECT_FALSE(Signalled(m_hStop)) << "reset before the commit";
    // The missing allocator makes the call fail, yet the stop event must still be set, as it is
    // what frees a use waiting on a blocked pin.
    EXPECT_HR(VFW_E_NO_ALLOCATOR, m_pPin->Inactive());
    EXPECT_TRUE(Signalled(m_hStop));
    // Ending a flush resets the stop event and beginning one sets it, with or without a peer. The
    // calls come in this order so that each has to change the state left by the one before.
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pPin->DeliverEndFlush());
    EXPECT_FALSE(Signalled(m_hStop));
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pPin->DeliverBeginFlush());
    EXPECT_TRUE(Signalled(m_hStop));
}

TEST_F(KitDynamicPin, ReconnectsWhileActive)
{
    SourceOptions options;
    options.types = {MakeRgb24(8, 8)};
    CTestSource *pSource = CTestSource::Create(options);
    CTestSink *pSink = CTestSink::Create();
    // Unlike the tests above, this one does not call SetConfigInfo; the filter joins the graph
    // instead, before it is paused.
    ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pFilter, L"transform"));
    ASSERT_HR(S_OK, pSource->Pin()->Connect(m_pFilter->InputPin(), &options.types[0]));
    ASSERT_HR(S_OK, m_pFilter->Pause());

    // The sink is stopped, the filter paused: the output still connects, and
    // its allocator is committed at once.
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->Connect(pSink->Pin(), nullptr));
    IMediaSample *pSample = nullptr;
    // An allocator that is not committed hands out no buffers, so success proves the commit. The
    // sample goes straight back to leave its buffer free.
    EXPECT_HR(S_OK, m_pPin->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0));
    if (pSample)
        pSample->Release();
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pFilter->InputPin()->Disconnect()) << "an ordinary pin";
    // The dynamic pin: a delivery may use an active pin at any moment, so it
    // is disconnected only once the graph has blocked it.
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pFilter->OutputPin()->Disconnect()) << "active and not blocked";
    EXPECT_TRUE(m_pPin->IsConnected());
    // With no event given the call is synchronous, and it returns at once because no use is in
    // progress.
    ASSERT_HR(S_OK, m_pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect()) << "blocked";
    // Disconnect clears one end only, so the sink's pin needs its own call before it can accept
    // the new connection.
    EXPECT_HR(S_OK, pSink->Pin()->Disconnect());
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->Connect(pSink->Pin(), nullptr)) << "reconnected while blocked";
    EXPECT_HR(S_OK, m_pFlow->Block(0, nullptr));
    EXPECT_HR(S_OK, m_pPin->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0)) << "committed again";
    if (pSample)
        pSample->Release();

    ASSERT_HR(S_OK, m_pFilter->Stop());
    EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect()) << "stopped";
    // Connected pins hold references on each other, so the remaining ends are cleared before the
    // last-release checks.
    pSink->Pin()->Disconnect();
    pSource->Pin()->Disconnect();
    m_pFilter->InputPin()->Disconnect();
    EXPECT_HR(S_OK, m_pGraph->RemoveFilter(m_pFilter));
    EXPECT_LAST_RELEASE(pSource);
    EXPECT_LAST_RELEASE(pSink);
}

} // namespace
