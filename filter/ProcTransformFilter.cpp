#include "ProcTransformFilter.h"

#include <new>
#include <cwchar>

#include "ProcTransformInputPin.h"
#include "ProcTransformOutputPin.h"

CProcTransformFilter::CProcTransformFilter(const char *pName, IUnknown *pUnk, REFCLSID clsid, HRESULT *phr)
    : CBaseFilter(pName, pUnk, &m_csBaseClassLock, clsid)
    , m_evStop(TRUE)
{
    if (!m_evStop.IsValid() && phr)
        *phr = E_FAIL;
}

CProcTransformFilter::~CProcTransformFilter()
{
    delete m_pInputPin;
    m_pInputPin = nullptr;
    delete m_pOutputPin;
    m_pOutputPin = nullptr;
    m_evStop.Close();
    // The locks go with the members: the receive lock, then the filter lock.
}

int CProcTransformFilter::GetPinCount()
{
    return 2;
}

CBasePin *CProcTransformFilter::GetPin(int n)
{
    if (!m_pOutputPin)
    {
        // Only the first call creates; the lock keeps two first callers from
        // both doing it. Later calls read the pointers without a lock.
        CAutoLock lock(&m_csFilterLock);
        if (!m_pOutputPin)
        {
            HRESULT hr = S_OK; // the pins' own results are not examined
            if (!m_pInputPin)
            {
                m_pInputPin = new (std::nothrow) CProcTransformInputPin(this, &hr);
                if (!m_pInputPin)
                    return nullptr;
            }
            auto *pOutput = new (std::nothrow) CProcTransformOutputPin(this, &hr);
            if (!pOutput)
            {
                delete m_pInputPin;
                m_pInputPin = nullptr;
                return nullptr;
            }
            MemoryBarrier();
            m_pOutputPin = pOutput;
        }
    }
    if (n == 0)
        return m_pInputPin;
    if (n == 1)
        return m_pOutputPin;
    return nullptr;
}

HRESULT CProcTransformFilter::AlterQuality(Quality /*q*/)
{
    return S_FALSE;
}

HRESULT CProcTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin * /*pPin*/)
{
    return S_OK;
}

HRESULT CProcTransformFilter::BreakConnect(PIN_DIRECTION dir)
{
    if (dir != PINDIR_INPUT)
        return S_OK;
    m_nWidth = 0;
    m_nHeight = 0;
    if (m_pOutputPin && m_pOutputPin->IsConnected())
    {
        // The output type follows the input type: without an input the output
        // connection means nothing, so both of its ends are broken.
        CComPtr<IPin> pDownstream(m_pOutputPin->GetConnected());
        m_pOutputPin->Disconnect();
        if (pDownstream)
            pDownstream->Disconnect();
    }
    return S_OK;
}

STDMETHODIMP CProcTransformFilter::FindPin(LPCWSTR Id, IPin **ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!Id)
        return E_POINTER;
    int n;
    if (wcscmp(Id, L"In") == 0 || wcscmp(Id, L"XForm In") == 0)
        n = 0;
    else if (wcscmp(Id, L"Out") == 0 || wcscmp(Id, L"XForm Out") == 0)
        n = 1;
    else
        return VFW_E_NOT_FOUND;
    CBasePin *pPin = GetPin(n);
    if (!pPin)
        return E_OUTOFMEMORY;
    *ppPin = static_cast<IPin *>(pPin);
    (*ppPin)->AddRef();
    return S_OK;
}

STDMETHODIMP CProcTransformFilter::Stop()
{
    // The graph's thread; the filter lock keeps connections and other state
    // changes out. No thread waits for a blocked output pin holding it.
    CAutoLock lock(&m_csFilterLock);
    // A thread waiting for a blocked output pin gives up now: the streaming
    // thread lets go of the receive lock, a stream event or a pause returns.
    m_evStop.Set();
    if (m_State == State_Stopped)
        return S_OK;

    const bool bInputConnected = m_pInputPin && m_pInputPin->IsConnected();
    const bool bOutputConnected = m_pOutputPin && m_pOutputPin->IsConnected();
    // The streaming resources also exist when the output pin was disconnected
    // after streaming started (the graph may reconnect it while active).
    if (bInputConnected && (bOutputConnected || m_bStreamingStarted))
    {
        // Decommitting the input allocator releases an upstream thread that
        // waits for a buffer.
        m_pInputPin->Inactive();
        // Waits for the sample in progress, so that streaming resources are
        // not released under it.
        CAutoLock receiveLock(&m_csReceiveLock);
        if (bOutputConnected)
            m_pOutputPin->Inactive();
        HRESULT hr = m_bStreamingStarted ? StopStreaming() : S_OK;
        if (SUCCEEDED(hr))
        {
            m_bStreamingStarted = FALSE;
            m_State = State_Stopped;
            m_bEndOfStreamSent = FALSE;
        }
        m_evStop.Set();
    }
    else
    {
        m_State = State_Stopped;
        m_bEndOfStreamSent = FALSE;
    }
    return S_OK;
}

STDMETHODIMP CProcTransformFilter::Pause()
{
    // Lock order: the filter lock, then the receive lock (StartStreaming) and
    // the base-class lock (CBaseFilter::Pause). While the graph keeps the
    // output pin blocked the pause waits with the filter lock released: the
    // thread that blocked the pin needs it to reconnect the pin, and Stop to
    // end the wait (VFW_E_STATE_CHANGED).
    bool bFirstTry = true;
    for (;;)
    {
        bool bBlocked = false;
        {
            CAutoLock lock(&m_csFilterLock);
            if (bFirstTry)
                m_evStop.Reset();
            bFirstTry = false;
            HRESULT hr = PauseLocked(&bBlocked);
            if (!bBlocked)
                return hr;
        }
        HRESULT hr = m_pOutputPin->WaitUntilUnblocked();
        if (FAILED(hr))
            return hr;
    }
}

HRESULT CProcTransformFilter::PauseLocked(bool *pbBlocked)
{
    bool bStartedHere = false;
    if (m_State != State_Paused)
    {
        if (m_pInputPin && m_pInputPin->IsConnected())
        {
            HRESULT hr = m_pOutputPin->TryStartUsingOutputPin();
            if (hr != S_OK)
            {
                *pbBlocked = hr == S_FALSE;
                return hr;
            }
            if (!m_pOutputPin->IsConnected())
            {
                m_State = State_Paused;
            }
            else if (m_State == State_Stopped)
            {
                hr = StartStreamingLocked();
                if (FAILED(hr))
                {
                    m_pOutputPin->StopUsingOutputPin();
                    return hr;
                }
                bStartedHere = true;
            }
            m_pOutputPin->StopUsingOutputPin();
        }
        else
        {
            if (m_pOutputPin && !m_bEndOfStreamSent)
            {
                // Nothing can come through an unconnected input: a waiting
                // downstream filter is told so, once until the next Stop.
                HRESULT hr = m_pOutputPin->TryStartUsingOutputPin();
                if (hr != S_OK)
                {
                    *pbBlocked = hr == S_FALSE;
                    return hr;
                }
                m_pOutputPin->DeliverEndOfStream();
                m_pOutputPin->StopUsingOutputPin();
                m_bEndOfStreamSent = TRUE;
            }
            m_State = State_Paused;
        }
    }

    m_bFrameSkipped = FALSE;
    m_bQualityNotified = FALSE;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) && bStartedHere)
    {
        // The filter stays stopped: nothing is left allocated for a stream
        // that never started.
        CAutoLock receiveLock(&m_csReceiveLock);
        if (SUCCEEDED(StopStreaming()))
            m_bStreamingStarted = FALSE;
    }
    return hr;
}

HRESULT CProcTransformFilter::StartStreamingLocked()
{
    // Under the filter lock; the receive lock keeps samples out while the
    // resources are set up.
    CAutoLock receiveLock(&m_csReceiveLock);
    HRESULT hr = StartStreaming();
    if (SUCCEEDED(hr))
        m_bStreamingStarted = TRUE;
    return hr;
}

STDMETHODIMP CProcTransformFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName)
{
    CAutoLock lock(&m_csFilterLock);
    if (pGraph)
    {
        // Only a graph that can reconfigure the dynamic output pin will do.
        CComPtr<IGraphConfig> pConfig;
        HRESULT hr = pConfig.QueryFrom(pGraph, IID_IGraphConfig);
        if (FAILED(hr))
            return hr;
        hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
        if (SUCCEEDED(hr) && GetPin(1))
        {
            // Kept without a reference: it lives as long as the graph holds us.
            m_pOutputPin->SetConfigInfo(pConfig, m_evStop);
        }
        return hr;
    }
    HRESULT hr = CBaseFilter::JoinFilterGraph(nullptr, nullptr);
    if (SUCCEEDED(hr) && GetPin(1))
        m_pOutputPin->SetConfigInfo(nullptr, nullptr);
    return hr;
}

// One stream event passed downstream within an output-pin use, under the
// filter lock; S_OK while there is no output pin. While the graph keeps the
// pin blocked the event waits with the filter lock released, so that the pin
// can be reconnected meanwhile and Stop ends the wait (VFW_E_STATE_CHANGED).
template <class Deliver> HRESULT CProcTransformFilter::DeliverEvent(Deliver deliver)
{
    for (;;)
    {
        {
            CAutoLock lock(&m_csFilterLock);
            if (!m_pOutputPin)
                return S_OK;
            HRESULT hr = m_pOutputPin->TryStartUsingOutputPin();
            if (FAILED(hr))
                return hr;
            if (hr == S_OK)
            {
                hr = deliver(m_pOutputPin);
                m_pOutputPin->StopUsingOutputPin();
                return hr;
            }
        }
        HRESULT hr = m_pOutputPin->WaitUntilUnblocked();
        if (FAILED(hr))
            return hr;
    }
}

HRESULT CProcTransformFilter::EndOfStream()
{
    return DeliverEvent([](CProcTransformOutputPin *pPin) { return pPin->DeliverEndOfStream(); });
}

HRESULT CProcTransformFilter::BeginFlush()
{
    // Not the receive lock: the streaming thread may be inside Receive,
    // waiting on the downstream filter that this flush releases.
    return DeliverEvent([](CProcTransformOutputPin *pPin) { return pPin->DeliverBeginFlush(); });
}

HRESULT CProcTransformFilter::EndFlush()
{
    return DeliverEvent([](CProcTransformOutputPin *pPin) { return pPin->DeliverEndFlush(); });
}

HRESULT CProcTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return DeliverEvent(
        [&](CProcTransformOutputPin *pPin) { return pPin->DeliverNewSegment(tStart, tStop, dRate); });
}

LONG CProcTransformFilter::QueryGraphState()
{
    // No lock: asked by application threads while a state change may hold
    // the filter lock. The graph pointer is weak and valid while we are in it.
    IFilterGraph *pGraph = m_pGraph;
    if (!pGraph)
        return 0;
    CComPtr<IGraphBuilder> pBuilder;
    if (FAILED(pBuilder.QueryFrom(pGraph, IID_IGraphBuilder)))
        return E_NOINTERFACE;
    CComPtr<IMediaControl> pControl;
    if (FAILED(pControl.QueryFrom(pBuilder.Get(), IID_IMediaControl)))
        return E_NOINTERFACE;
    const OAFilterState kNoState = -1;
    OAFilterState state = kNoState;
    HRESULT hr = pControl->GetState(1000, &state);
    // The state reported counts, whatever the return code; a failure that
    // reports none is passed on.
    if (state == kNoState)
        return FAILED(hr) ? hr : 0;
    return static_cast<LONG>(state);
}
