/*
 * A small filter graph whose offered interfaces, state answers and reconnection timing are set by
 * the test's options. AddFilter takes a reference and joins the filter to the graph; Run, Pause
 * and Stop then go through the filters in the order they were added. Filters report back through
 * Notify, whose events are stored for Events and CountEvents, and through Reconnect, which acts at
 * once or on a thread of its own. Events and reconnection threads have separate locks; the filter
 * list has none, so adding and removing must not overlap with other use of it. Methods the graph
 * does not support answer E_NOTIMPL.
 */
#include "TestGraph.h"

#include <algorithm>
#include <new>

namespace qxtest
{

CTestGraph *CTestGraph::Create(const TestGraphOptions &options)
{
    auto *p = new CTestGraph(options);
    // The count starts at zero, so this is the caller's reference.
    p->NonDelegatingAddRef();
    return p;
}

CTestGraph::CTestGraph(const TestGraphOptions &options)
    : CUnknown("CTestGraph", nullptr)
    , m_options(options)
{
}

namespace
{

// Both ends of every connection of the filter, as a graph does when a filter leaves it.
void DisconnectPins(IBaseFilter *pFilter)
{
    IEnumPins *pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum)))
        return;
    IPin *pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK)
    {
        IPin *pPeer = nullptr;
        // ConnectedTo adds a reference to the peer, which keeps it valid through its own
        // Disconnect. Each side has to be told separately, as disconnecting one pin does not
        // disconnect the other.
        if (pPin->ConnectedTo(&pPeer) == S_OK)
        {
            pPeer->Disconnect();
            pPeer->Release();
        }
        pPin->Disconnect();
        pPin->Release();
    }
    pEnum->Release();
}

} // namespace

CTestGraph::~CTestGraph()
{
    // Has to come first: the reconnection threads use this object and the filters' pins.
    WaitForReconnections();
    // Three separate passes: all filters stop before a pin is disconnected, since pins of a
    // running filter may refuse, and all are disconnected before the first is released, as a
    // release may destroy a filter whose pins are still peers of another's.
    for (IBaseFilter *pFilter : m_filters)
        pFilter->Stop();
    for (IBaseFilter *pFilter : m_filters)
        DisconnectPins(pFilter);
    for (IBaseFilter *pFilter : m_filters)
    {
        // Filters keep the graph pointer without counting it, so it must be cleared before the
        // graph goes away.
        pFilter->JoinFilterGraph(nullptr, nullptr);
        pFilter->Release();
    }
}

STDMETHODIMP CTestGraph::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // IFilterGraph is the base of IGraphBuilder and is answered even when the options withhold
    // IGraphBuilder itself. An interface switched off in the options falls through to
    // E_NOINTERFACE below.
    if (riid == IID_IFilterGraph)
        return GetInterface(static_cast<IFilterGraph *>(static_cast<IGraphBuilder *>(this)), ppv);
    if (riid == IID_IGraphBuilder && m_options.bGraphBuilder)
        return GetInterface(static_cast<IGraphBuilder *>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink *>(this), ppv);
    if (riid == IID_IGraphConfig && m_options.bGraphConfig)
        return GetInterface(static_cast<IGraphConfig *>(this), ppv);
    if (riid == IID_IMediaControl && m_options.bMediaControl)
        return GetInterface(static_cast<IMediaControl *>(this), ppv);
    if (riid == IID_IUnknown)
        return GetInterface(static_cast<INonDelegatingUnknown *>(this), ppv);
    return E_NOINTERFACE;
}

STDMETHODIMP CTestGraph::AddFilter(IBaseFilter *pFilter, LPCWSTR pName)
{
    if (!pFilter)
        return E_POINTER;
    // Joining comes first, so a filter that refuses is neither referenced nor listed.
    HRESULT hr = pFilter->JoinFilterGraph(AsFilterGraph(), pName);
    if (FAILED(hr))
        return hr;
    pFilter->AddRef();
    m_filters.push_back(pFilter);
    return S_OK;
}

STDMETHODIMP CTestGraph::RemoveFilter(IBaseFilter *pFilter)
{
    auto it = std::find(m_filters.begin(), m_filters.end(), pFilter);
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    // Only the list entry goes here; the reference behind it is held until the Release below,
    // which keeps the filter valid while it is disconnected and leaves the graph.
    m_filters.erase(it);
    DisconnectPins(pFilter);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    pFilter->Release();
    return S_OK;
}

STDMETHODIMP CTestGraph::EnumFilters(IEnumFilters **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::FindFilterByName(LPCWSTR, IBaseFilter **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::ConnectDirect(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt)
{
    if (!ppinOut || !ppinIn)
        return E_POINTER;
    // No other filters are put in between. A null type leaves the choice to the two pins.
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CTestGraph::Reconnect(IPin *ppin)
{
    if (!ppin)
        return E_POINTER;
    IPin *pPeer = nullptr;
    // An unconnected pin is reported at once, even when the work itself is to be done later. The
    // peer is needed only for this check.
    if (ppin->ConnectedTo(&pPeer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    pPeer->Release();
    if (!m_options.bReconnectLater)
        return ReconnectNow(ppin);
    // The pin (and with it its filter) is kept until the thread is done.
    ppin->AddRef();
    // Guards the thread list only; the reconnection itself runs outside it.
    CAutoLock lock(&m_csReconnections);
    // The thread uses this graph without a reference, relying on the destructor to join it. Its
    // result is dropped, because the caller has already been told S_OK.
    m_reconnections.emplace_back([this, ppin] {
        Sleep(m_options.nReconnectDelayMs);
        ReconnectNow(ppin);
        ppin->Release();
    });
    return S_OK;
}

HRESULT CTestGraph::ReconnectNow(IPin *pPin)
{
    // The peer is looked up again instead of being passed in, since the connection may have
    // changed during the delay. The reference gained here also keeps the peer alive once both pins
    // have let go of each other.
    IPin *pPeer = nullptr;
    if (pPin->ConnectedTo(&pPeer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    // Like the runtime: the results of the disconnections are not examined.
    pPeer->Disconnect();
    pPin->Disconnect();
    PIN_DIRECTION dir = PINDIR_INPUT;
    pPin->QueryDirection(&dir);
    // Connect must be called on the output pin, so the direction decides which of the two comes
    // first. The null type makes them negotiate afresh rather than reuse the old type.
    HRESULT hr =
        dir == PINDIR_OUTPUT ? ConnectDirect(pPin, pPeer, nullptr) : ConnectDirect(pPeer, pPin, nullptr);
    pPeer->Release();
    return hr;
}

void CTestGraph::WaitForReconnections()
{
    std::vector<std::thread> threads;
    {
        // The threads are moved out under the lock but joined outside it. A thread still
        // reconnecting may cause a call to Reconnect, which takes this lock, and joining while
        // holding it would then deadlock.
        CAutoLock lock(&m_csReconnections);
        threads.swap(m_reconnections);
    }
    for (std::thread &t : threads)
        t.join();
}

STDMETHODIMP CTestGraph::Disconnect(IPin *ppin)
{
    if (!ppin)
        return E_POINTER;
    return ppin->Disconnect();
}

STDMETHODIMP CTestGraph::SetDefaultSyncSource()
{
    // Accepted without choosing a clock; the filters' sync source is left alone.
    return S_OK;
}

STDMETHODIMP CTestGraph::Connect(IPin *ppinOut, IPin *ppinIn)
{
    return ConnectDirect(ppinOut, ppinIn, nullptr);
}

STDMETHODIMP CTestGraph::Render(IPin *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::RenderFile(LPCWSTR, LPCWSTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::SetLogFile(DWORD_PTR)
{
    return S_OK;
}

STDMETHODIMP CTestGraph::Abort()
{
    return S_OK;
}

STDMETHODIMP CTestGraph::ShouldOperationContinue()
{
    return S_OK;
}

STDMETHODIMP CTestGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Filters may send events from their streaming threads. The parameters are stored as plain
    // values, so whatever a pointer among them refers to is not copied.
    CAutoLock lock(&m_csEvents);
    m_events.push_back({EventCode, EventParam1, EventParam2});
    return S_OK;
}

STDMETHODIMP CTestGraph::Reconnect(IPin *, IPin *, const AM_MEDIA_TYPE *, IBaseFilter *, HANDLE, DWORD)
{
    // A filter can obtain IGraphConfig when the options allow it, yet its request for a dynamic
    // reconnection is refused here.
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::Reconfigure(IGraphConfigCallback *, PVOID, DWORD, HANDLE)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::AddFilterToCache(IBaseFilter *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::EnumCacheFilter(IEnumFilters **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::RemoveFilterFromCache(IBaseFilter *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::GetStartTime(REFERENCE_TIME *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::PushThroughData(IPin *, IPinConnection *, HANDLE)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::SetFilterFlags(IBaseFilter *, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::GetFilterFlags(IBaseFilter *, DWORD *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::RemoveFilterEx(IBaseFilter *, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::GetTypeInfoCount(UINT *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::GetTypeInfo(UINT, LCID, ITypeInfo **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::Run()
{
    HRESULT hrResult = S_OK;
    for (IBaseFilter *pFilter : m_filters)
    {
        // The start time is always 0. A failure does not end the loop: if three filters return
        // S_OK, E_FAIL and E_OUTOFMEMORY, all three are called and the result is E_FAIL, the first
        // failure.
        HRESULT hr = pFilter->Run(0);
        if (FAILED(hr) && SUCCEEDED(hrResult))
            hrResult = hr;
    }
    return hrResult;
}

STDMETHODIMP CTestGraph::Pause()
{
    HRESULT hrResult = S_OK;
    for (IBaseFilter *pFilter : m_filters)
    {
        HRESULT hr = pFilter->Pause();
        // As in Run, the first failure wins. Success codes such as S_FALSE, by which a filter says
        // its pause is not complete, are reported as S_OK.
        if (FAILED(hr) && SUCCEEDED(hrResult))
            hrResult = hr;
    }
    return hrResult;
}

STDMETHODIMP CTestGraph::Stop()
{
    for (IBaseFilter *pFilter : m_filters)
        pFilter->Stop();
    return S_OK;
}

STDMETHODIMP CTestGraph::GetState(LONG, OAFilterState *pfs)
{
    if (!pfs)
        return E_POINTER;
    // The answer comes from the options and does not follow Run, Pause or Stop, and the timeout is
    // ignored. With bReportState off, *pfs is left untouched, so a test can pair any return code
    // with a missing state.
    if (m_options.bReportState)
        *pfs = m_options.nState;
    return m_options.hrGetState;
}

STDMETHODIMP CTestGraph::RenderFile(BSTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::AddSourceFilter(BSTR, IDispatch **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::get_FilterCollection(IDispatch **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::get_RegFilterCollection(IDispatch **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::StopWhenReady()
{
    return E_NOTIMPL;
}

std::vector<GraphEvent> CTestGraph::Events()
{
    // Returns a copy made under the lock, so later events do not disturb the caller's list.
    CAutoLock lock(&m_csEvents);
    return m_events;
}

size_t CTestGraph::CountEvents(LONG nCode)
{
    CAutoLock lock(&m_csEvents);
    return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                             [&](const GraphEvent &e) { return e.nCode == nCode; }));
}

} // namespace qxtest
