#include "ProcTransformInputPin.h"

#include "ProcTransformFilter.h"
#include "ProcTransformOutputPin.h"

CProcTransformInputPin::CProcTransformInputPin(CProcTransformFilter *pTransformFilter, HRESULT *phr)
    : CBaseInputPin(nullptr, pTransformFilter, &pTransformFilter->m_csFilterLock, phr, L"XForm In")
    , m_pTransformFilter(pTransformFilter)
{
}

HRESULT CProcTransformInputPin::CheckMediaType(const CMediaType *pmt)
{
    HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    CProcTransformOutputPin *pOutput = m_pTransformFilter->m_pOutputPin;
    if (pOutput && pOutput->IsConnected())
        return m_pTransformFilter->CheckTransform(pmt, &pOutput->CurrentMediaType());
    return S_OK;
}

HRESULT CProcTransformInputPin::SetMediaType(const CMediaType *pmt)
{
    CBasePin::SetMediaType(pmt);
    m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
    return S_OK;
}

HRESULT CProcTransformInputPin::CheckConnect(IPin *pPin)
{
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CProcTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CProcTransformInputPin::CompleteConnect(IPin *pReceivePin)
{
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CProcTransformInputPin::CheckStreamingState()
{
    CProcTransformOutputPin *pOutput = m_pTransformFilter->m_pOutputPin;
    if (!pOutput || !pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreamingState();
}

STDMETHODIMP CProcTransformInputPin::QueryId(LPWSTR *Id)
{
    if (!Id)
        return E_POINTER;
    static const WCHAR kId[] = L"In";
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kId)));
    if (!*Id)
        return E_OUTOFMEMORY;
    memcpy(*Id, kId, sizeof(kId));
    return S_OK;
}

STDMETHODIMP CProcTransformInputPin::EndOfStream()
{
    HRESULT hr;
    if (m_bRunTimeError)
    {
        // Refused whatever the other tests say, so no lock is needed; and
        // Receive calls here on a refused sample type holding the receive
        // lock, which must never wait for the filter lock (Stop holds that
        // while it waits for the receive lock).
        hr = CheckStreamingState();
    }
    else
    {
        CAutoLock lock(m_pLock);
        hr = CheckStreamingState();
    }
    if (hr != S_OK)
        return hr;
    // The filter takes the filter lock again for the delivery.
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CProcTransformInputPin::BeginFlush()
{
    // The filter lock but not the receive lock: the streaming thread may be
    // inside Receive, waiting on the downstream filter this flush releases.
    // The lock is let go before the filter passes the flush on (it takes it
    // again), so that a wait for a blocked output pin holds no lock.
    {
        CAutoLock lock(m_pLock);
        if (!IsConnected() || !m_pTransformFilter->m_pOutputPin->IsConnected())
            return VFW_E_NOT_CONNECTED;
        HRESULT hr = CBaseInputPin::BeginFlush();
        if (FAILED(hr))
            return hr;
    }
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CProcTransformInputPin::EndFlush()
{
    {
        CAutoLock lock(m_pLock);
        if (!IsConnected() || !m_pTransformFilter->m_pOutputPin->IsConnected())
            return VFW_E_NOT_CONNECTED;
    }
    // Downstream stops flushing before this pin accepts samples again. As in
    // BeginFlush, the filter takes the lock again for the delivery.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CProcTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CProcTransformInputPin::Receive(IMediaSample *pSample)
{
    // The upstream streaming thread. The receive lock keeps StartStreaming
    // and StopStreaming out while this sample is processed and delivered.
    CAutoLock lock(&m_pTransformFilter->m_csReceiveLock);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pTransformFilter->Receive(pSample);
}
