/*
 * Runs source, filter and sink chains inside one filter graph that the whole process shares. The
 * graph and its control, seeking and event interfaces are plain file-level pointers, made on the
 * first accessor call and used without a lock. A chain's constructor adds its three filters,
 * ConnectInput and ConnectOutput join the pins, Run, Pause and Stop drive the graph, and the
 * destructor undoes it all. Close belongs after the last chain is gone, because an accessor called
 * later, the chain destructor's included, makes a new graph.
 */
#include "CampaignChain.h"

#include "Campaign.h"
#include "ModuleUnderTest.h"

namespace qxrel
{

namespace
{

IGraphBuilder *g_pBuilder;
IMediaControl *g_pControl;
IMediaSeeking *g_pSeeking;
IMediaEvent *g_pEvents;

void MakeGraph()
{
    // If creation failed, the pointer is still null and the next accessor call tries again.
    if (g_pBuilder)
        return;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&g_pBuilder))))
        return;
    // Each successful query adds a reference that Close gives back.
    g_pBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&g_pControl));
    g_pBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&g_pSeeking));
    g_pBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&g_pEvents));
    IMediaFilter *pMedia = nullptr;
    if (SUCCEEDED(g_pBuilder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&pMedia))))
    {
        pMedia->SetSyncSource(nullptr); // as fast as the filters go
        pMedia->Release();
    }
}

} // namespace

IGraphBuilder *CWineGraph::Builder()
{
    MakeGraph();
    return g_pBuilder;
}

IMediaControl *CWineGraph::Control()
{
    MakeGraph();
    return g_pControl;
}

IMediaSeeking *CWineGraph::Seeking()
{
    MakeGraph();
    return g_pSeeking;
}

void CWineGraph::Close()
{
    if (g_pEvents)
        g_pEvents->Release();
    if (g_pSeeking)
        g_pSeeking->Release();
    if (g_pControl)
        g_pControl->Release();
    if (g_pBuilder)
        g_pBuilder->Release();
    // Cleared pointers let MakeGraph start afresh instead of handing out released interfaces.
    g_pEvents = nullptr;
    g_pSeeking = nullptr;
    g_pControl = nullptr;
    g_pBuilder = nullptr;
}

int CWineGraph::DrainEvents(long nCode, int *pMatching)
{
    int n = 0;
    if (pMatching)
        *pMatching = 0;
    // Draining does not create a graph; without one the count is 0.
    if (!g_pEvents)
        return 0;
    long code;
    LONG_PTR a, b;
    // The zero timeout makes GetEvent fail at once on an empty queue, which ends the loop.
    while (g_pEvents->GetEvent(&code, &a, &b, 0) == S_OK)
    {
        ++n;
        if (pMatching && code == nCode)
            ++*pMatching;
        // Event parameters can own strings or interface references, so each event read is freed.
        g_pEvents->FreeEventParams(code, a, b);
    }
    return n;
}

// An early return leaves filter, source and sink null; Ok reports that and the destructor checks
// for it.
CChain::CChain(const SinkBehaviour &sinkBehaviour)
{
    IGraphBuilder *pBuilder = CWineGraph::Builder();
    if (!pBuilder)
        return;
    if (FAILED(CModuleUnderTest::CreateFilter(&filter)))
        return;
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    source = CCampaignSource::Create();
    sink = CCampaignSink::Create(sinkBehaviour);
    pBuilder->AddFilter(source->Filter(), L"campaign source");
    pBuilder->AddFilter(filter, L"QUOR Video Add Filter");
    pBuilder->AddFilter(sink->Filter(), L"campaign sink");
    filter->FindPin(L"In", &input);
    filter->FindPin(L"Out", &output);
}

// The graph stops before its filters are removed, and the pin and control references go before the
// filter's own last one.
CChain::~CChain()
{
    IGraphBuilder *pBuilder = CWineGraph::Builder();
    if (pBuilder)
    {
        COperation op("the graph's Stop while a chain is taken down");
        CWineGraph::Control()->Stop();
    }
    if (source)
        source->StopPushing();
    input.Release();
    output.Release();
    control.Release();
    if (pBuilder)
    {
        COperation op("RemoveFilter");
        if (source)
            pBuilder->RemoveFilter(source->Filter());
        if (filter)
            pBuilder->RemoveFilter(filter);
        if (sink)
            pBuilder->RemoveFilter(sink->Filter());
    }
    filter.Release();
    if (source)
        source->Filter()->Release();
    if (sink)
        sink->Filter()->Release();
    // Leftover events would otherwise be counted by the next chain on the shared graph.
    CWineGraph::DrainEvents();
}

HRESULT CChain::ConnectInput(const AM_MEDIA_TYPE *pmt)
{
    COperation op("ConnectDirect to the input");
    return CWineGraph::Builder()->ConnectDirect(source->Pin(), input, pmt);
}

HRESULT CChain::ConnectOutput()
{
    COperation op("ConnectDirect from the output");
    return CWineGraph::Builder()->ConnectDirect(output, sink->Pin(), nullptr);
}

HRESULT CChain::WaitForState(OAFilterState target)
{
    OAFilterState state = State_Stopped;
    // Five seconds is half of COperation's default limit, so an unfinished state change can come
    // back as a result before the watchdog calls it a hang.
    const HRESULT hr = CWineGraph::Control()->GetState(5000, &state);
    if (FAILED(hr))
        return hr;
    return state == target ? S_OK : E_FAIL;
}

HRESULT CChain::Run()
{
    COperation op("IMediaControl::Run");
    const HRESULT hr = CWineGraph::Control()->Run();
    return FAILED(hr) ? hr : WaitForState(State_Running);
}

HRESULT CChain::Pause()
{
    COperation op("IMediaControl::Pause");
    const HRESULT hr = CWineGraph::Control()->Pause();
    return FAILED(hr) ? hr : WaitForState(State_Paused);
}

HRESULT CChain::Stop()
{
    COperation op("IMediaControl::Stop");
    return CWineGraph::Control()->Stop();
}

} // namespace qxrel
