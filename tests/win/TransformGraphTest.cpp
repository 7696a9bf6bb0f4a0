// The transform base in the runtime's own filter graph manager:
// test source -> transform -> test sink (or the runtime's sample grabber and
// null renderer), streamed, flushed, blocked, sought and stopped.
#include <qedit.h>

#include <TestGraph.h>
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>
#include <TestTransform.h>
#include <Worker.h>

#include "TestChecks.h"

// These are declarations only; the values have to come from a library at link time.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

using namespace qxtest;

namespace
{

// A fixture for graphs driven by hand: a test calls Build, usually RunGraph, and then sends
// samples and events from the source itself. Delivery runs on the thread that calls Send, so a
// test can look at the sink as soon as Send returns, and needs a CWorker wherever the delivery is
// expected to wait.
class TransformInGraph : public KitObjectsTest
{
  protected:
    // COM must already be initialised on the calling thread. A failed ASSERT leaves only Build,
    // not the test, and the members set up to then are still released by TearDown.
    void Build(const SourceOptions &sourceOptions = DefaultSource(), const SinkOptions &sinkOptions = {})
    {
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void **>(&m_pGraph)));
        ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_pControl)));
        // The references from Create stay with the fixture beside those the graph takes in
        // AddFilter, so the filters can still be examined through these pointers whatever the
        // graph does.
        m_pSource = CTestSource::Create(sourceOptions);
        m_pFilter = CTestTransform::Create();
        m_pSink = CTestSink::Create(sinkOptions);
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pFilter, L"transform"));
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pSink, L"sink"));
        // ConnectDirect puts no other filter in between. The upstream link is made with the first
        // type of the options, so the list must not be empty; the downstream link gets no type and
        // leaves the choice to the pins.
        ASSERT_HR(S_OK,
                  m_pGraph->ConnectDirect(m_pSource->Pin(), m_pFilter->InputPin(), &sourceOptions.types[0]));
        ASSERT_HR(S_OK, m_pGraph->ConnectDirect(m_pFilter->OutputPin(), m_pSink->Pin(), nullptr));
    }

    static SourceOptions DefaultSource()
    {
        SourceOptions options;
        // A row of 32 pixels takes 96 bytes, already a multiple of 4, so a frame is 96 * 16 = 1536
        // bytes without padding.
        options.types.push_back(MakeRgb24(32, 16));
        return options;
    }

    void RunGraph()
    {
        // Run may answer S_FALSE while the change of state is still under way, so any success will
        // do here; GetState then waits up to two seconds for it to complete. The state starts at
        // -1, which matches no real state.
        HRESULT hr = m_pControl->Run();
        ASSERT_TRUE(SUCCEEDED(hr));
        OAFilterState state = -1;
        ASSERT_HR(S_OK, m_pControl->GetState(2000, &state));
        ASSERT_EQ(State_Running, state);
    }

    // The order matters. The graph is stopped first, then m_pControl is released, because it is a
    // reference to the same graph object and would keep the graph's own release from being the
    // last. The graph gives up its filters when it goes, which leaves the fixture's reference as
    // the last one on each. The count of live objects is compared at the very end. Members a test
    // never set are null and are skipped.
    void TearDown() override
    {
        if (m_pControl)
        {
            m_pControl->Stop();
            m_pControl->Release();
        }
        if (m_pGraph)
            EXPECT_LAST_RELEASE(m_pGraph);
        if (m_pSource)
            EXPECT_LAST_RELEASE(m_pSource);
        if (m_pFilter)
            EXPECT_LAST_RELEASE(m_pFilter);
        if (m_pSink)
            EXPECT_LAST_RELEASE(m_pSink);
        KitObjectsTest::TearDown();
    }

    IGraphBuilder *m_pGraph = nullptr;
    IMediaControl *m_pControl = nullptr;
    CTestSource *m_pSource = nullptr;
    CTestTransform *m_pFilter = nullptr;
    CTestSink *m_pSink = nullptr;
};

// The filter refuses a graph that lacks the graph configuration interface, and the same filter
// object then joins the runtime's graph, so a refused join must leave nothing behind in it.
TEST_F(TransformInGraph, JoinsTheRuntimeGraphButNotOneWithoutGraphConfig)
{
    CTestTransform *pFilter = CTestTransform::Create();
    TestGraphOptions noConfig;
    noConfig.bGraphConfig = false;
    CTestGraph *pPlainGraph = CTestGraph::Create(noConfig);
    EXPECT_HR(E_NOINTERFACE, pPlainGraph->AddFilter(pFilter, L"transform"));
    FILTER_INFO info;
    ASSERT_HR(S_OK, pFilter->QueryFilterInfo(&info));
    // The refused filter remembers no graph, so there is no reference in info to release here.
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_LAST_RELEASE(pPlainGraph);

    IGraphBuilder *pGraph = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&pGraph)));
    ASSERT_HR(S_OK, pGraph->AddFilter(pFilter, L"transform"));
    ASSERT_HR(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"transform", info.achName);
    ASSERT_NE(nullptr, info.pGraph);
    // QueryFilterInfo hands out a counted reference to the graph; kept, it would make the check of
    // the graph's last release fail.
    info.pGraph->Release();
    // A graph in which the filter is stopped reports 0.
    EXPECT_EQ(0, pFilter->QueryGraphState());
    EXPECT_HR(S_OK, pGraph->RemoveFilter(pFilter));
    // A filter that is in no graph reports 0 too, the same as in a stopped graph.
    EXPECT_EQ(0, pFilter->QueryGraphState());
    EXPECT_LAST_RELEASE(pGraph);
    EXPECT_LAST_RELEASE(pFilter);
}

TEST_F(TransformInGraph, SamplesFlowWithTheirTimesAndFlags)
{
    Build();
    RunGraph();

    struct Case
    {
        REFERENCE_TIME tStart, tStop;
        bool bSync, bDiscontinuity, bPreroll;
        BYTE bFill;
    };
    // Each row has its own fill byte, so a mixed-up sample shows. The rows vary the flags
    // independently, and the last one starts at 5000000 although the one before ends at 1200000:
    // the gap must pass through unchanged.
    const Case cases[] = {
        {0, 400000, true, true, false, 0x10},
        {400000, 800000, false, false, false, 0x20},
        {800000, 1200000, true, false, true, 0x30},
        {5000000, 5400000, false, true, false, 0x40},
    };
    for (const Case &c : cases)
    {
        SampleDesc desc;
        desc.tStart = c.tStart;
        desc.tStop = c.tStop;
        desc.bSyncPoint = c.bSync;
        desc.bDiscontinuity = c.bDiscontinuity;
        desc.bPreroll = c.bPreroll;
        desc.bFill = c.bFill;
        EXPECT_HR(S_OK, m_pSource->Send(desc));
    }
    std::vector<ReceivedSample> got = m_pSink->Samples();
    ASSERT_EQ(std::size(cases), got.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_HR(S_OK, got[i].hrTime);
        EXPECT_EQ(cases[i].tStart, got[i].tStart);
        EXPECT_EQ(cases[i].tStop, got[i].tStop);
        EXPECT_EQ(cases[i].bSync, got[i].bSyncPoint);
        EXPECT_EQ(cases[i].bDiscontinuity, got[i].bDiscontinuity);
        EXPECT_EQ(cases[i].bPreroll, got[i].bPreroll);
        // The size is that of the whole 32 x 16 frame, 1536 bytes. Looking at both the first and
        // the last byte shows that the fill reached the end of the buffer.
        ASSERT_EQ(32u * 16 * 3, got[i].data.size());
        EXPECT_EQ(cases[i].bFill, got[i].data[0]);
        EXPECT_EQ(cases[i].bFill, got[i].data.back());
    }
    EXPECT_EQ(static_cast<LONG>(std::size(cases)), m_pFilter->nTransformCalls);
    EXPECT_EQ(1, m_pFilter->nStartStreamingCalls);
    // 2 is the value of State_Running; the other tests use 0 for stopped and 1 for paused in the
    // same way.
    EXPECT_EQ(2, m_pFilter->QueryGraphState());
}

// Streaming starts on the way from stopped to paused and ends on the way back to stopped. Moving
// between paused and running must not start it again, so the count is still 1 after pause, run,
// pause, run.
TEST_F(TransformInGraph, PauseRunStopDriveStreamingOnce)
{
    Build();
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    OAFilterState state = -1;
    // No sample has been sent yet, so this also needs the test sink to complete its pause without
    // one, unlike the null renderer in the last test.
    ASSERT_HR(S_OK, m_pControl->GetState(2000, &state));
    EXPECT_EQ(State_Paused, state);
    EXPECT_EQ(1, m_pFilter->QueryGraphState());
    RunGraph();
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    RunGraph();
    EXPECT_EQ(1, m_pFilter->nStartStreamingCalls);
    ASSERT_HR(S_OK, m_pControl->Stop());
    EXPECT_EQ(1, m_pFilter->nStopStreamingCalls);
    FILTER_STATE filterState;
    ASSERT_HR(S_OK, m_pFilter->GetState(0, &filterState));
    EXPECT_EQ(State_Stopped, filterState);
    // The source's allocator is decommitted by the stop.
    EXPECT_HR(VFW_E_NOT_COMMITTED, m_pSource->Send(FrameSample(0)));
    // Running from stopped passes through paused again: the start count goes to 2 and the source's
    // allocator is committed, so the same send that just failed now succeeds.
    RunGraph();
    EXPECT_EQ(2, m_pFilter->nStartStreamingCalls);
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(0)));
}

TEST_F(TransformInGraph, StreamEventsPassDownstreamOnce)
{
    Build();
    RunGraph();
    // Start, stop and rate are all different, so values that were swapped or replaced by defaults
    // would show.
    EXPECT_HR(S_OK, m_pSource->SendNewSegment(100, 9000, 1.5));
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(0)));
    EXPECT_HR(S_OK, m_pSource->SendEndOfStream());
    ASSERT_EQ(1u, m_pSink->Segments().size());
    EXPECT_EQ(100, m_pSink->Segments()[0].tStart);
    EXPECT_EQ(9000, m_pSink->Segments()[0].tStop);
    EXPECT_EQ(1.5, m_pSink->Segments()[0].dRate);
    EXPECT_EQ(1u, m_pSink->EndOfStreamCount());
    EXPECT_EQ(1u, m_pSink->SampleCount());
}

// Frame 0 is caught in the sink by the flush, frame 1 is sent during the flush and refused, and
// frame 2 follows after its end. The sink must therefore hold exactly frames 0 and 2.
TEST_F(TransformInGraph, FlushReleasesADeliveryBlockedDownstream)
{
    Build();
    RunGraph();
    // This is set before the thread starts, so the first delivery is sure to be held.
    m_pSink->SetBlockReceive(true);
    CWorker streaming;
    streaming.Start([this] { return m_pSource->Send(FrameSample(0)); });
    ASSERT_TRUE(m_pSink->WaitUntilBlocked(2000));

    // The flush comes on another thread while the streaming thread holds the
    // receive lock, waiting downstream.
    EXPECT_HR(S_OK, m_pSource->SendBeginFlush());
    ASSERT_TRUE(streaming.Wait(2000));
    // The sink had already taken frame 0 when the flush came, so its sender gets success and the
    // frame counts as received.
    EXPECT_HR(S_OK, streaming.Result());
    EXPECT_EQ(1u, m_pSink->BeginFlushCount());
    // The sends below run on the test's own thread, which nobody would release if the sink held
    // them.
    m_pSink->SetBlockReceive(false);

    // During the flush nothing reaches the sink.
    EXPECT_HR(S_FALSE, m_pSource->Send(FrameSample(1)));
    EXPECT_HR(S_FALSE, m_pSource->SendEndOfStream());
    EXPECT_EQ(0u, m_pSink->EndOfStreamCount());
    EXPECT_HR(S_OK, m_pSource->SendEndFlush());
    EXPECT_EQ(1u, m_pSink->EndFlushCount());

    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(2)));
    ASSERT_EQ(2u, m_pSink->SampleCount());
    // Frame k starts at k * 400000, so the second sample received is frame 2 at 800000; frame 1
    // would have shown 400000.
    EXPECT_EQ(800000, m_pSink->Samples()[1].tStart);
}

// The filter is stopped directly and not through the graph, so the order of steps inside its own
// Stop is what is tested. The waiting sample is given up: its sender gets an error and the sink
// sees nothing.
TEST_F(TransformInGraph, StopReleasesAStreamingThreadWaitingForABlockedOutputPin)
{
    Build();
    RunGraph();
    IPinFlowControl *pFlow = nullptr;
    ASSERT_HR(S_OK,
              m_pFilter->OutputPin()->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void **>(&pFlow)));
    ASSERT_HR(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));

    CWorker streaming;
    streaming.Start([this] { return m_pSource->Send(FrameSample(0)); });
    EXPECT_FALSE(streaming.Wait(200)) << "a blocked pin must hold the delivery";

    // The filter's own Stop: it signals the stop event before it waits for
    // the receive lock that the streaming thread holds.
    EXPECT_HR(S_OK, m_pFilter->Stop());
    ASSERT_TRUE(streaming.Wait(2000));
    EXPECT_HR(VFW_E_STATE_CHANGED, streaming.Result());
    EXPECT_EQ(1, m_pFilter->nStopStreamingCalls);
    EXPECT_EQ(0u, m_pSink->SampleCount());

    // Stop does not lift the block: the first unblock still finds one to remove and answers S_OK,
    // and the second finds none and answers S_FALSE.
    EXPECT_HR(S_OK, pFlow->Block(0, nullptr));
    EXPECT_HR(S_FALSE, pFlow->Block(0, nullptr));
    pFlow->Release();
}

// Blocks and unblocks the pin twice during a stream of 60 frames, once waiting for the block and
// once with an event, and then checks that no frame was lost, repeated or moved.
TEST_F(TransformInGraph, BlockAndUnblockFromAnotherThreadWhileStreaming)
{
    Build();
    RunGraph();
    IPinFlowControl *pFlow = nullptr;
    ASSERT_HR(S_OK,
              m_pFilter->OutputPin()->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void **>(&pFlow)));

    const int kFrames = 60;
    // Counted before each Send, so the counter runs ahead of the sink by the frame that is on its
    // way.
    volatile LONG nSendsBegun = 0;
    // Halfway the streaming thread waits until the pin has been blocked, so
    // that the block meets a stream still going however the threads run.
    HANDLE hBlockedOnce = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CWorker streaming;
    // The first result other than S_OK ends the stream and becomes the worker's result, so S_OK at
    // the end means that all 60 sends succeeded.
    streaming.Start([this, &nSendsBegun, hBlockedOnce] {
        for (int k = 0; k < kFrames; ++k)
        {
            if (k == kFrames / 2)
                WaitForSingleObject(hBlockedOnce, INFINITE);
            InterlockedIncrement(&nSendsBegun);
            HRESULT hr = m_pSource->Send(FrameSample(k, static_cast<BYTE>(k)));
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    });

    // Polls with a deadline, and asks once more at the end so that a condition met at the last
    // moment still counts.
    auto waitUntil = [](auto condition) {
        const ULONGLONG deadline = GetTickCount64() + 30000;
        while (!condition() && GetTickCount64() < deadline)
            Sleep(1);
        return condition();
    };
    // The sender stops before frame 30 until the event is set, so the block below falls somewhere
    // between 5 and 30 delivered frames.
    ASSERT_TRUE(waitUntil([this] { return m_pSink->SampleCount() >= 5; })) << "no frames flow";
    // Synchronous: returns once the delivery in progress has ended.
    ASSERT_HR(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    // A second block from the thread that holds the first is refused at once instead of waiting
    // for itself.
    EXPECT_HR(VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    // The count can be read without a race, because the block has already taken effect and no
    // delivery is in progress.
    size_t nWhileBlocked = m_pSink->SampleCount();
    SetEvent(hBlockedOnce);
    // The streaming thread has gone on to the next frame, which the pin holds.
    const LONG nNext = static_cast<LONG>(nWhileBlocked) + 1;
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. With 12 frames in the sink,
    // for example, nNext is 13, which is reached only when the sender has begun its thirteenth
    // send.
    ASSERT_TRUE(waitUntil([&] { return InterlockedCompareExchange(&nSendsBegun, 0, 0) >= nNext; }))
        << "the streaming thread never sent the next frame";
    EXPECT_FALSE(streaming.Wait(0)) << "the blocked pin holds the streaming thread";
    EXPECT_EQ(nWhileBlocked, m_pSink->SampleCount()) << "nothing is delivered through a blocked pin";
    EXPECT_LT(nWhileBlocked, static_cast<size_t>(kFrames));
    EXPECT_HR(S_OK, pFlow->Block(0, nullptr));

    // Asynchronous: the event tells when the block has taken effect.
    HANDLE hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_HR(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, hBlocked));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hBlocked, 2000));
    // An event makes sense only when blocking. The refused call leaves the pin blocked, as the
    // S_OK of the unblock that follows shows.
    EXPECT_HR(E_INVALIDARG, pFlow->Block(0, hBlocked));
    EXPECT_HR(S_OK, pFlow->Block(0, nullptr));
    CloseHandle(hBlocked);

    ASSERT_TRUE(streaming.Wait(30000));
    EXPECT_HR(S_OK, streaming.Result());
    // The event is closed only now because the worker's function waits on it.
    CloseHandle(hBlockedOnce);
    std::vector<ReceivedSample> got = m_pSink->Samples();
    ASSERT_EQ(static_cast<size_t>(kFrames), got.size());
    for (int k = 0; k < kFrames; ++k)
        EXPECT_EQ(400000LL * k, got[k].tStart);
    // References to a pin count on its filter in the base classes, so this one has to go before
    // TearDown checks the filter's last release.
    pFlow->Release();
}

// The graph is connected but never run: the seeking calls pass through the transform to the source
// while everything is stopped.
TEST_F(TransformInGraph, OutputPinSeekingAnswersWhatTheSourceAnswers)
{
    Build();
    IMediaSeeking *pSeeking = nullptr;
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->QueryInterface(IID_IMediaSeeking,
                                                           reinterpret_cast<void **>(&pSeeking)));
    IMediaSeeking *pUpstream = nullptr;
    ASSERT_HR(S_OK,
              m_pSource->Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&pUpstream)));

    LONGLONG ours = 0, theirs = 0;
    EXPECT_HR(S_OK, pSeeking->GetDuration(&ours));
    EXPECT_HR(S_OK, pUpstream->GetDuration(&theirs));
    EXPECT_EQ(theirs, ours);
    DWORD capsOurs = 0, capsTheirs = 0;
    EXPECT_HR(S_OK, pSeeking->GetCapabilities(&capsOurs));
    EXPECT_HR(S_OK, pUpstream->GetCapabilities(&capsTheirs));
    EXPECT_EQ(capsTheirs, capsOurs);
    // Frame counts are the upstream filter's, unconverted.
    EXPECT_HR(S_OK, pSeeking->IsFormatSupported(&TIME_FORMAT_FRAME));
    EXPECT_HR(S_OK, pSeeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_HR(S_OK, pSeeking->GetDuration(&ours));
    EXPECT_EQ(20, ours);
    LONGLONG position = 5;
    // The position is given in frames and arrives as such; the source records it as time, 5 *
    // 400000 = 2000000.
    EXPECT_HR(S_OK, pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning));
    EXPECT_EQ(5 * 400000, m_pSource->LastSeekPosition());
    EXPECT_HR(S_OK, pSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));

    pUpstream->Release();
    pSeeking->Release();
}

TEST_F(TransformInGraph, QualityMessagesReachTheUpstreamPin)
{
    SourceOptions options = DefaultSource();
    // A failure is chosen as the upstream answer because a filter that replaced it with its own
    // S_OK would otherwise go unnoticed.
    options.hrQuality = E_FAIL;
    Build(options);
    Quality q = {Famine, 800, -5000, 400000};
    // The upstream answer is returned, and the filter is the sender.
    EXPECT_HR(E_FAIL, m_pSink->SendQuality(q));
    std::vector<QualityRecord> got = m_pSource->QualityMessages();
    ASSERT_EQ(1u, got.size());
    // The source must see the transform as the sender, not the sink that sent the message first.
    // The cast picks the interface whose pointer is compared.
    EXPECT_EQ(static_cast<IBaseFilter *>(m_pFilter), got[0].pSender);
    EXPECT_EQ(Famine, got[0].q.Type);
    EXPECT_EQ(800, got[0].q.Proportion);
    EXPECT_EQ(-5000, got[0].q.Late);
    EXPECT_EQ(400000, got[0].q.TimeStamp);
}

// Build is not used because the downstream side differs, but the graph, source and transform go
// into the same members so that TearDown releases them. m_pSink stays null.
TEST_F(TransformInGraph, TheRuntimeSampleGrabberAndNullRendererAsDownstream)
{
    SourceOptions sourceOptions = DefaultSource();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&m_pGraph)));
    ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&m_pControl)));
    m_pSource = CTestSource::Create(sourceOptions);
    m_pFilter = CTestTransform::Create();
    IBaseFilter *pGrabber = nullptr, *pRenderer = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&pGrabber)));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(&pRenderer)));
    ISampleGrabber *pGrab = nullptr;
    ASSERT_HR(S_OK, pGrabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void **>(&pGrab)));
    ASSERT_HR(S_OK, pGrab->SetMediaType(&sourceOptions.types[0]));
    // The grabber keeps a copy of the latest sample only when told to, and GetCurrentBuffer below
    // depends on it.
    ASSERT_HR(S_OK, pGrab->SetBufferSamples(TRUE));

    ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
    ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pFilter, L"transform"));
    ASSERT_HR(S_OK, m_pGraph->AddFilter(pGrabber, L"grabber"));
    ASSERT_HR(S_OK, m_pGraph->AddFilter(pRenderer, L"renderer"));
    ASSERT_HR(S_OK,
              m_pGraph->ConnectDirect(m_pSource->Pin(), m_pFilter->InputPin(), &sourceOptions.types[0]));
    // The grabber lists no types and has no allocator: the output pin offers
    // its own type and uses an allocator of its own.
    IPin *pGrabberIn = nullptr, *pGrabberOut = nullptr, *pRendererIn = nullptr;
    ASSERT_HR(S_OK, pGrabber->FindPin(L"In", &pGrabberIn));
    ASSERT_HR(S_OK, pGrabber->FindPin(L"Out", &pGrabberOut));
    ASSERT_HR(S_OK, pRenderer->FindPin(L"In", &pRendererIn));
    IMemInputPin *pMemInput = nullptr;
    ASSERT_HR(S_OK, pGrabberIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pMemInput)));
    IMemAllocator *pAllocator = nullptr;
    EXPECT_HR(VFW_E_NO_ALLOCATOR, pMemInput->GetAllocator(&pAllocator));
    pMemInput->Release();

    ASSERT_HR(S_OK, m_pGraph->ConnectDirect(m_pFilter->OutputPin(), pGrabberIn, nullptr));
    ASSERT_HR(S_OK, m_pGraph->ConnectDirect(pGrabberOut, pRendererIn, nullptr));

    // No clock: the renderer lets the samples through at once.
    IMediaFilter *pMediaFilter = nullptr;
    // The clock is taken away through the graph, which passes the setting on to its filters.
    ASSERT_HR(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&pMediaFilter)));
    ASSERT_HR(S_OK, pMediaFilter->SetSyncSource(nullptr));
    pMediaFilter->Release();
    // The paused renderer holds the first sample until the graph runs.
    ASSERT_TRUE(SUCCEEDED(m_pControl->Pause()));
    CWorker first;
    // Sent from a worker because the paused renderer keeps Send from returning; on this thread
    // RunGraph would never be reached.
    first.Start([this] { return m_pSource->Send(FrameSample(0, 0x5A)); });
    RunGraph();
    ASSERT_TRUE(first.Wait(2000));
    EXPECT_HR(S_OK, first.Result());
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(1, 0x6B)));

    long cb = 0;
    // Without a buffer the call only reports the size, here 32 * 16 * 3 = 1536 bytes; the second
    // call fills a buffer of that size.
    ASSERT_HR(S_OK, pGrab->GetCurrentBuffer(&cb, nullptr));
    ASSERT_EQ(32 * 16 * 3, cb);
    std::vector<BYTE> bytes(static_cast<size_t>(cb));
    ASSERT_HR(S_OK, pGrab->GetCurrentBuffer(&cb, reinterpret_cast<long *>(bytes.data())));
    // The buffer holds the second frame, 0x6B, which has replaced the 0x5A of the first.
    EXPECT_EQ(0x6B, bytes[0]);
    EXPECT_EQ(0x6B, bytes.back());

    ASSERT_HR(S_OK, m_pControl->Stop());
    pGrabberIn->Release();
    pGrabberOut->Release();
    pRendererIn->Release();
    pGrab->Release();
    // The graph still holds the grabber and the renderer after this and lets them go when TearDown
    // releases it.
    pGrabber->Release();
    pRenderer->Release();
}

} // namespace
