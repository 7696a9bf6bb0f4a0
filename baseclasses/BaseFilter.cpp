/*
 * Keeps a filter's running state, clock, graph membership and name, and drives its pins through
 * GetPinCount and GetPin, which the derived class supplies. Pause from the stopped state activates
 * the connected pins, Run then starts them, and Stop deactivates them; m_State is written only
 * after that walk. Changes to state, clock and graph are made under m_pLock, and Run calls Pause
 * while holding it, so the same thread must be able to take that lock twice. Events go straight to
 * the sink found when the filter joined its graph.
 */
#include "BaseFilter.h"

#include <new>
#include <cwchar>

#include "BasePin.h"
#include "EnumPins.h"

CBaseFilter::CBaseFilter(const char *pName, IUnknown *pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *phr)
    : CUnknown(pName, pUnk, phr)
    , m_clsid(clsid)
    , m_pLock(pLock)
{
}

// Only the name and the clock are owned here. The clock's reference was taken in SetSyncSource.
CBaseFilter::~CBaseFilter()
{
    delete[] m_pName;
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IBaseFilter)
        return GetInterface(static_cast<IBaseFilter *>(this), ppv);
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so these three answers
    // share one interface chain; IAMovieSetup is a separate base.
    if (riid == IID_IMediaFilter)
        return GetInterface(static_cast<IMediaFilter *>(this), ppv);
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersist *>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME &rtStream)
{
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME rtNow = 0;
    HRESULT hr = m_pClock->GetTime(&rtNow);
    if (FAILED(hr))
        return hr;
    // With the clock at 5,000,000 and a start time of 3,000,000 the result is 2,000,000 units of
    // 100 ns, or 0.2 seconds. On the error returns above, rtStream is left untouched.
    rtStream = rtNow - m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion()
{
    // Exchanging 0 for 0 never changes the value; it serves as an atomic read.
    return InterlockedCompareExchange(&m_PinVersion, 0, 0);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID *pClsID)
{
    if (!pClsID)
        return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    // State changes come from the graph's thread; the filter's lock keeps
    // them apart from each other and from the pins' connection changes.
    CAutoLock lock(m_pLock);
    HRESULT hrResult = S_OK;
    if (m_State != State_Stopped)
    {
        for (int i = 0, n = GetPinCount(); i < n; ++i)
        {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected())
            {
                HRESULT hr = pPin->Inactive();
                // The first failure is kept and the walk goes on, so one failing pin does not keep
                // the others from being deactivated. The filter counts as stopped afterwards
                // whatever the result.
                if (FAILED(hr) && SUCCEEDED(hrResult))
                    hrResult = hr;
            }
        }
    }
    m_State = State_Stopped;
    return hrResult;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Coming from the running state, no pin is called and only m_State changes.
    if (m_State == State_Stopped)
    {
        for (int i = 0, n = GetPinCount(); i < n; ++i)
        {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected())
            {
                HRESULT hr = pPin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    // Written last: code that reads m_State during a pin's Active still sees State_Stopped.
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so StreamTime already counts from the new start. A Run while
    // already running changes just this value, as the pin walk below is skipped.
    m_tStart = tStart;
    if (m_State == State_Stopped)
    {
        // The derived class's Pause: it sets up streaming before the pins run.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running)
    {
        for (int i = 0, n = GetPinCount(); i < n; ++i)
        {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected())
            {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE *State)
{
    if (!State)
        return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock *pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between. Null removes the clock.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock **pClock)
{
    if (!pClock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    auto *pEnum = new (std::nothrow) CEnumPins(this);
    if (!pEnum)
        return E_OUTOFMEMORY;
    return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void **>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin **ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!Id)
        return E_POINTER;
    for (int i = 0, n = GetPinCount(); i < n; ++i)
    {
        CBasePin *pPin = GetPin(i);
        // The comparison is exact and case-sensitive, and the first match wins if two pins share a
        // name.
        if (pPin && wcscmp(pPin->Name(), Id) == 0)
        {
            *ppPin = static_cast<IPin *>(pPin);
            (*ppPin)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO *pInfo)
{
    if (!pInfo)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName)
    {
        // wcsncpy writes no terminator when it cuts a name short, hence the explicit one below.
        // With MAX_FILTER_NAME at 128, a name of 200 characters is returned as its first 127.
        wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
        pInfo->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    // The caller gets its own reference on the graph.
    pInfo->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    // The copy is made before any member changes, so running out of memory leaves the old graph,
    // sink and name in place. Leaving the graph (null pGraph) keeps pNewName null and so clears
    // the name.
    WCHAR *pNewName = nullptr;
    if (pGraph && pName)
    {
        size_t cch = wcslen(pName) + 1;
        pNewName = new (std::nothrow) WCHAR[cch];
        if (!pNewName)
            return E_OUTOFMEMORY;
        memcpy(pNewName, pName, cch * sizeof(WCHAR));
    }
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (m_pGraph)
    {
        // Kept without a reference, like the graph itself.
        IMediaEventSink *pSink = nullptr;
        if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&pSink))))
        {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    delete[] m_pName;
    m_pName = pNewName;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR *pVendorInfo)
{
    if (!pVendorInfo)
        return E_POINTER;
    *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register()
{
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister()
{
    return GetSetupData() ? E_NOTIMPL : S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Read once, so that the null test and the call use the same pointer even if JoinFilterGraph
    // changes the member meanwhile.
    IMediaEventSink *pSink = m_pSink;
    if (!pSink)
        return E_NOTIMPL;
    if (EventCode == EC_COMPLETE)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}
