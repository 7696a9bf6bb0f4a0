// State changes of the transform base: Pause, Run and Stop with and without
// connections, streaming start and stop, the stop event, joining a graph and
// the graph-state query.
#include "TransformFixture.h"

using namespace qxtest;

namespace
{

class TransformState : public TransformChain
{
};

// A zero timeout makes the wait a poll. On an auto-reset event a successful wait would also
// consume the signal.
bool Signalled(HANDLE h)
{
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

// The steps run on one filter, each starting from the state the last one left. They include going
// from stopped straight to running, and from running straight to stopped.
TEST_F(TransformState, AnUnconnectedFilterChangesStateFreely)
{
    Create();
    enum Op
    {
        Pause,
        Run,
        Stop
    };
    const struct
    {
        Op op;
        FILTER_STATE expected;
    } steps[] = {{Pause, State_Paused}, {Run, State_Running}, {Pause, State_Paused},
                 {Stop, State_Stopped}, {Run, State_Running}, {Stop, State_Stopped}};
    for (const auto &step : steps)
    {
        HRESULT hr = step.op == Pause ? m_pFilter->Pause()
                     : step.op == Run ? m_pFilter->Run(0)
                                      : m_pFilter->Stop();
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(step.expected, FilterState());
    }
    // With neither pin connected there is no stream, so the hooks stay untouched through all six
    // changes.
    EXPECT_EQ(0, m_pFilter->nStartStreamingCalls);
    EXPECT_EQ(0, m_pFilter->nStopStreamingCalls);
}

// The event tells waiting code to give up. It is set by Stop and during a flush, and has to be
// clear again whenever samples may flow.
TEST_F(TransformState, TheStopEventFollowsTheState)
{
    Build();
    HANDLE hStop = m_pFilter->StopEvent();
    EXPECT_FALSE(Signalled(hStop)) << "not signalled at construction";
    // The filter was already stopped, so the signal comes from the call itself and not from a
    // change of state.
    EXPECT_HR(S_OK, m_pFilter->Stop());
    EXPECT_TRUE(Signalled(hStop)) << "a stopped filter's Stop signals it";
    PauseAll();
    EXPECT_FALSE(Signalled(hStop));
    RunAll();
    EXPECT_FALSE(Signalled(hStop));
    // Flushing signals it, the end of the flush resets it.
    EXPECT_HR(S_OK, m_pFilter->InputPin()->BeginFlush());
    EXPECT_TRUE(Signalled(hStop));
    EXPECT_HR(S_OK, m_pFilter->InputPin()->EndFlush());
    EXPECT_FALSE(Signalled(hStop));
    StopAll();
    EXPECT_TRUE(Signalled(hStop));
}

// A filter with no input will get no data, so its first Pause sends the end of stream in place of
// the missing source. Otherwise the sink would wait for samples that cannot come.
TEST_F(TransformState, APauseWithoutInputSendsOneEndOfStreamUntilTheNextStop)
{
    Build();
    // Leave the output connected while the input goes.
    m_pFilter->bKeepOutputOnInputBreak = true;
    // The flag set above keeps the output connected, where breaking the input would normally break
    // it too.
    ASSERT_HR(S_OK, m_pFilter->InputPin()->Disconnect());
    ASSERT_HR(S_OK, m_pSource->Pin()->Disconnect());
    ASSERT_TRUE(m_pFilter->RawOutputPin()->IsConnected());

    const struct
    {
        bool bStopFirst;
        // Running total at the sink after the step. Pausing twice in a row leaves it at 1; a Stop
        // in between lets the next Pause raise it to 2, and later to 3.
        size_t nEndOfStream;
    } steps[] = {{false, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}};
    for (const auto &step : steps)
    {
        if (step.bStopFirst)
        {
            EXPECT_HR(S_OK, m_pFilter->Stop());
        }
        EXPECT_HR(S_OK, m_pFilter->Pause());
        EXPECT_EQ(State_Paused, FilterState());
        EXPECT_EQ(step.nEndOfStream, m_pSink->EndOfStreamCount());
    }
    EXPECT_EQ(0, m_pFilter->nStartStreamingCalls);
    m_pFilter->bKeepOutputOnInputBreak = false;
}

// The two hooks must come in pairs. A change between paused and running calls neither, and a
// second Stop does not end the stream again.
TEST_F(TransformState, StreamingStartsOnlyWhenPausingFromStoppedWithBothPins)
{
    Build();
    enum Op
    {
        Pause,
        Run,
        Stop
    };
    const struct
    {
        Op op;
        // Totals after the step, not calls made by it. Run from stopped raises the start count
        // from 1 to 2, because it passes through the same start as Pause.
        LONG nStart, nStop;
    } steps[] = {{Pause, 1, 0}, {Pause, 1, 0}, {Run, 1, 0}, {Pause, 1, 0},
                 {Stop, 1, 1},  {Stop, 1, 1},  {Run, 2, 1}, {Stop, 2, 2}};
    for (const auto &step : steps)
    {
        HRESULT hr = step.op == Pause ? m_pFilter->Pause()
                     : step.op == Run ? m_pFilter->Run(0)
                                      : m_pFilter->Stop();
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(step.nStart, m_pFilter->nStartStreamingCalls);
        EXPECT_EQ(step.nStop, m_pFilter->nStopStreamingCalls);
    }
    // Only the input connected: the pause happens without streaming.
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
    // Both totals stay at 2 through this Pause and Stop, so the input alone does not start a
    // stream.
    EXPECT_HR(S_OK, m_pFilter->Pause());
    EXPECT_EQ(State_Paused, FilterState());
    EXPECT_HR(S_OK, m_pFilter->Stop());
    EXPECT_EQ(2, m_pFilter->nStartStreamingCalls);
    EXPECT_EQ(2, m_pFilter->nStopStreamingCalls);
}

// The dynamic output pin may connect while the filter is paused: samples can
// flow from then on, so streaming starts then; and it ends at the next Stop
// even if the graph has disconnected the output meanwhile.
TEST_F(TransformState, StreamingStartsWhenTheOutputConnectsWhileActive)
{
    Create();
    ConnectInput();
    ASSERT_HR(S_OK, m_pFilter->Pause());
    ASSERT_HR(S_OK, m_pSource->Pause());
    EXPECT_EQ(0, m_pFilter->nStartStreamingCalls) << "no output, no stream";

    m_pFilter->hrStartStreaming = E_OUTOFMEMORY;
    // The hook's error becomes the result of Connect, and the connection is undone at both ends,
    // so the same sink can be tried again below.
    EXPECT_HR(E_OUTOFMEMORY, m_pFilter->OutputPin()->Connect(m_pSink->Pin(), nullptr));
    EXPECT_FALSE(m_pFilter->RawOutputPin()->IsConnected()) << "a stream that cannot start refuses the output";
    IPin *pPeer = nullptr;
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSink->Pin()->ConnectedTo(&pPeer));
    m_pFilter->hrStartStreaming = S_OK;

    ConnectOutput();
    // The refused attempt counts as a call, so the successful one makes 2.
    EXPECT_EQ(2, m_pFilter->nStartStreamingCalls);
    // Started from the sink back to the source, so each receiver is running before samples reach
    // it.
    ASSERT_HR(S_OK, m_pSink->Run(0));
    ASSERT_HR(S_OK, m_pFilter->Run(0));
    ASSERT_HR(S_OK, m_pSource->Run(0));
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(0, 0x21)));
    ASSERT_EQ(1u, m_pSink->SampleCount());

    // Disconnected by the graph while active: the stream still ends at Stop.
    IPinFlowControl *pFlow = nullptr;
    ASSERT_HR(S_OK,
              m_pFilter->OutputPin()->QueryInterface(IID_IPinFlowControl, reinterpret_cast<void **>(&pFlow)));
    // A null event makes the call synchronous: the output is already held when Disconnect runs on
    // the active filter. The block is lifted afterwards.
    ASSERT_HR(S_OK, pFlow->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr));
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
    EXPECT_HR(S_OK, pFlow->Block(0, nullptr));
    pFlow->Release();
    EXPECT_HR(S_OK, m_pFilter->Stop());
    // Two start calls but one stop: a start that failed has no matching stop.
    EXPECT_EQ(1, m_pFilter->nStopStreamingCalls);
    EXPECT_EQ(State_Stopped, FilterState());
}

// The hooks' results decide whether the state may change. A failing start is returned to the
// caller with the filter still stopped, for Run as well as Pause.
TEST_F(TransformState, StreamingHookFailures)
{
    Build();
    m_pFilter->hrStartStreaming = E_OUTOFMEMORY;
    EXPECT_HR(E_OUTOFMEMORY, m_pFilter->Pause());
    EXPECT_EQ(State_Stopped, FilterState());
    EXPECT_HR(E_OUTOFMEMORY, m_pFilter->Run(0));
    EXPECT_EQ(State_Stopped, FilterState());

    // A failing StopStreaming leaves the filter where it was; Stop still says S_OK.
    m_pFilter->hrStartStreaming = S_OK;
    m_pFilter->hrStopStreaming = E_FAIL;
    ASSERT_HR(S_OK, m_pFilter->Pause());
    EXPECT_HR(S_OK, m_pFilter->Stop());
    // Since Stop reports S_OK either way, the state is the only sign that the filter did not stop.
    // The call can be repeated once the hook succeeds.
    EXPECT_EQ(State_Paused, FilterState());
    m_pFilter->hrStopStreaming = S_OK;
    EXPECT_HR(S_OK, m_pFilter->Stop());
    EXPECT_EQ(State_Stopped, FilterState());
}

// The pins connect without a graph, but pausing needs the graph configuration the output pin
// receives on joining. The test pauses with no graph, after a refused join, after a good join and
// after leaving.
TEST_F(TransformState, OnlyAGraphWithGraphConfigLetsTheOutputPause)
{
    // Connected without any graph: the output pin has no configuration.
    m_pSource = CTestSource::Create(m_sourceOptions);
    m_pFilter = CTestTransform::Create();
    m_pSink = CTestSink::Create(m_sinkOptions);
    ConnectInput();
    ConnectOutput();
    EXPECT_HR(E_FAIL, m_pFilter->Pause());
    EXPECT_EQ(State_Stopped, FilterState());

    TestGraphOptions noConfig;
    noConfig.bGraphConfig = false;
    CTestGraph *pPlain = CTestGraph::Create(noConfig);
    // A graph without the configuration interface is refused, and the null graph pointer below
    // shows that the filter has not kept it.
    EXPECT_HR(E_NOINTERFACE, pPlain->AddFilter(m_pFilter, L"transform"));
    FILTER_INFO info;
    ASSERT_HR(S_OK, m_pFilter->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_HR(E_FAIL, m_pFilter->Pause());
    EXPECT_LAST_RELEASE(pPlain);

    CTestGraph *pGraph = CTestGraph::Create();
    // Joins directly, without the graph's AddFilter, so the filter's own JoinFilterGraph must
    // fetch the configuration.
    ASSERT_HR(S_OK, m_pFilter->JoinFilterGraph(pGraph->AsFilterGraph(), L"transform"));
    EXPECT_HR(S_OK, m_pFilter->Pause());
    EXPECT_HR(S_OK, m_pFilter->Stop());
    // Leaving the graph takes the configuration away again.
    ASSERT_HR(S_OK, m_pFilter->JoinFilterGraph(nullptr, nullptr));
    EXPECT_HR(E_FAIL, m_pFilter->Pause());
    // The filter must hold no reference to the graph or its configuration after leaving.
    EXPECT_LAST_RELEASE(pGraph);

    m_pSource->Pin()->Disconnect();
    m_pFilter->InputPin()->Disconnect();
    m_pSink->Pin()->Disconnect();
}

// The query returns one number with two meanings: a state from 0 to 2, or a failure code. A
// failure code appears only when no state could be obtained.
TEST_F(TransformState, GraphStateQuery)
{
    CTestTransform *pFilter = CTestTransform::Create();
    EXPECT_EQ(0, pFilter->QueryGraphState()) << "in no graph";

    struct Case
    {
        const char *name;
        TestGraphOptions options;
        LONG expected;
    };
    // Builds a graph whose interfaces and GetState answer are chosen by the row, including a
    // result code that disagrees with the reported state.
    auto options = [](bool bBuilder, bool bControl, OAFilterState state, HRESULT hr, bool bReport) {
        TestGraphOptions o;
        o.bGraphBuilder = bBuilder;
        o.bMediaControl = bControl;
        o.nState = state;
        o.hrGetState = hr;
        o.bReportState = bReport;
        return o;
    };
    // A state that was reported wins over the result code: E_FAIL with State_Running gives 2,
    // while E_FAIL with nothing reported gives E_FAIL itself.
    const Case cases[] = {
        {"stopped", options(true, true, State_Stopped, S_OK, true), 0},
        {"paused", options(true, true, State_Paused, S_OK, true), 1},
        {"running", options(true, true, State_Running, S_OK, true), 2},
        {"still changing", options(true, true, State_Paused, VFW_S_STATE_INTERMEDIATE, true), 1},
        {"failure with a state", options(true, true, State_Running, E_FAIL, true), 2},
        {"failure without a state", options(true, true, State_Running, E_FAIL, false), E_FAIL},
        {"no IGraphBuilder", options(false, true, State_Paused, S_OK, true), E_NOINTERFACE},
        {"no IMediaControl", options(true, false, State_Paused, S_OK, true), E_NOINTERFACE},
    };
    for (const Case &c : cases)
    {
        CTestGraph *pGraph = CTestGraph::Create(c.options);
        ASSERT_HR(S_OK, pGraph->AddFilter(pFilter, L"transform"));
        EXPECT_EQ(c.expected, pFilter->QueryGraphState()) << c.name;
        // One filter serves all rows, so it has to leave each graph before the next one adds it
        // and before that graph is released.
        EXPECT_HR(S_OK, pGraph->RemoveFilter(pFilter));
        EXPECT_LAST_RELEASE(pGraph);
    }
    EXPECT_LAST_RELEASE(pFilter);
}

TEST_F(TransformState, StopWhileARefusedSampleTypeIsCheckedDoesNotDeadlock)
{
    Build();
    PauseAll();
    m_pFilter->refusedSubtypes = {MEDIASUBTYPE_RGB565};
    HANDLE hEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pFilter->hCheckInputTypeEntered = hEntered;
    m_pFilter->hCheckInputTypeGate = hGate;

    SampleDesc refused = FrameSample(0);
    refused.pAttachedType = std::make_shared<CMediaType>(m_sourceOptions.types[0]);
    refused.pAttachedType->subtype = MEDIASUBTYPE_RGB565;
    // The streaming thread holds the receive lock while the sample's type is
    // checked; Stop takes the filter lock and waits for the receive lock.
    // Only once both hold their lock may the check go on: the refusal must
    // then finish without the filter lock.
    CWorker streaming, stopping;
    streaming.Start([&] { return m_pSource->Send(refused); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEntered, 3000)) << "the sample's type is never checked";
    ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m_pFilter->StopEvent(), 0)) << "paused, yet stopped";
    stopping.Start([&] { return m_pFilter->Stop(); });
    // Stop signals its event holding the filter lock, which it keeps until
    // it has the receive lock.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_pFilter->StopEvent(), 3000)) << "Stop never began";
    EXPECT_FALSE(stopping.Wait(0)) << "Stop did not wait for the sample in progress";
    SetEvent(hGate);
    ASSERT_TRUE(streaming.Wait(3000)) << "the streaming thread is stuck";
    ASSERT_TRUE(stopping.Wait(3000)) << "Stop is stuck";
    EXPECT_HR(VFW_E_INVALIDMEDIATYPE, streaming.Result());
    EXPECT_HR(S_OK, stopping.Result());
    EXPECT_EQ(State_Stopped, FilterState());
    m_pFilter->hCheckInputTypeEntered = nullptr;
    m_pFilter->hCheckInputTypeGate = nullptr;
    CloseHandle(hEntered);
    CloseHandle(hGate);
}

// A Run from stopped pauses first, taking the filter lock before the base
// class's lock as every other state change does: a Run that meets a Pause
// setting up streaming waits for it instead of deadlocking with it.
TEST_F(TransformState, RunFromStoppedMeetingAPauseThatStartsStreamingDoesNotDeadlock)
{
    Build();
    HANDLE hEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_pFilter->hStartStreamingEntered = hEntered;
    m_pFilter->hStartStreamingGate = hGate;
    CWorker pausing, running;
    pausing.Start([&] { return m_pFilter->Pause(); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEntered, 3000));
    running.Start([&] { return m_pFilter->Run(0); });
    EXPECT_FALSE(running.Wait(100)) << "Run waits for the pause in progress";
    SetEvent(hGate);
    ASSERT_TRUE(pausing.Wait(3000)) << "the pause is stuck";
    ASSERT_TRUE(running.Wait(3000)) << "Run is stuck";
    EXPECT_HR(S_OK, pausing.Result());
    EXPECT_HR(S_OK, running.Result());
    EXPECT_EQ(State_Running, FilterState());
    EXPECT_EQ(1, m_pFilter->nStartStreamingCalls);
    m_pFilter->hStartStreamingEntered = nullptr;
    m_pFilter->hStartStreamingGate = nullptr;
    CloseHandle(hEntered);
    CloseHandle(hGate);
}

} // namespace
