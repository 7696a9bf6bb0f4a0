/*
 * Takes samples from the upstream pin and decides whether each may be processed. Receive checks
 * the streaming state, records the sample's properties in m_SampleProps and tests any new media
 * type; a derived Receive continues from there. The allocator is settled while connecting, through
 * GetAllocator and NotifyAllocator, and is dropped in BreakConnect. The flushing and run-time
 * error flags turn samples away until EndFlush or Inactive clears them.
 */
#include "BaseInputPin.h"

#include "ComPtr.h"

CBaseInputPin::CBaseInputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin *>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::Inactive()
{
    // Both flags are cleared before the allocator is looked at, so they are reset even when the
    // pin has none. CBaseFilter::Stop records that error but still goes on to the other pins.
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator)
    {
        m_pAllocator->Release();
        // With the pointer null, GetAllocator creates a fresh allocator for the next connection.
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreamingState()
{
    // Flushing is tested first, so a pin that is both flushing and stopped answers S_FALSE. That
    // is a success code, so callers must compare with S_OK rather than use SUCCEEDED.
    if (m_bFlushing)
        return S_FALSE;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator **ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    // The upstream pin asks while it connects, on the thread that connects;
    // the pin's lock orders this with NotifyAllocator and BreakConnect.
    CAutoLock lock(m_pLock);
    // The allocator is created on the first request and kept, so later calls return the same one.
    // The pin holds one reference and the caller gets another.
    if (!m_pAllocator)
    {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                      reinterpret_cast<void **>(&m_pAllocator));
        if (FAILED(hr))
            return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL /*bReadOnly*/)
{
    if (!pAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The allocator passed in may be the one already held, since CBaseOutputPin::DecideAllocator
    // hands back what GetAllocator gave it. Adding the reference first keeps it alive through the
    // Release below.
    pAllocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = pAllocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES * /*pProps*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample *pSample)
{
    if (!pSample)
        return E_POINTER;
    HRESULT hr = CheckStreamingState();
    // S_FALSE leaves here as well, so a sample arriving during a flush does not touch
    // m_SampleProps.
    if (hr != S_OK)
        return hr;
    hr = ReadSampleProperties(pSample);
    if (FAILED(hr))
        return hr;

    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType)
    {
        CMediaType mt;
        // A type that cannot be copied is treated like a refused one.
        if (FAILED(mt.Set(*m_SampleProps.pMediaType)) || CheckMediaType(&mt) != S_OK)
        {
            // The stream cannot go on in a type we do not take: end it here
            // (EndOfStream sees the error and sends nothing) and tell the graph.
            m_bRunTimeError = true;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            // Later samples get VFW_E_RUNTIME_ERROR from CheckStreamingState until Inactive clears
            // the flag.
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    // A new type that passed has only been checked: it is not stored as the pin's type here, but
    // left in m_SampleProps for the derived Receive to adopt.
    return S_OK;
}

// A sample with IMediaSample2 fills the whole structure in one call. For other samples the same
// structure is put together from the separate IMediaSample calls, so later code need not know the
// difference.
HRESULT CBaseInputPin::ReadSampleProperties(IMediaSample *pSample)
{
    CComPtr<IMediaSample2> pSample2;
    if (SUCCEEDED(pSample2.QueryFrom(pSample, IID_IMediaSample2)) && pSample2)
    {
        m_SampleProps = {};
        HRESULT hr = pSample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE *>(&m_SampleProps));
        if (FAILED(hr))
            return hr;
        // Without the flag the pointer is cleared, so a non-null pMediaType means a type change on
        // either path.
        if (!(m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
            m_SampleProps.pMediaType = nullptr;
        return S_OK;
    }

    // Built in a local and stored only at the end, so a failed type copy leaves the previous
    // m_SampleProps in place.
    AM_SAMPLE2_PROPERTIES props = {};
    props.cbData = sizeof(props);
    props.dwStreamId = AM_STREAM_MEDIA;
    if (pSample->IsSyncPoint() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    if (pSample->IsPreroll() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (pSample->IsDiscontinuity() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    // S_OK marks both times as valid, VFW_S_NO_STOP_TIME only the start. Any other answer means no
    // usable times, and both become 0 without a flag.
    HRESULT hr = pSample->GetTime(&props.tStart, &props.tStop);
    if (hr == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    else if (hr == VFW_S_NO_STOP_TIME)
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    else
        props.tStart = props.tStop = 0;

    m_mtSample.InitMediaType();
    AM_MEDIA_TYPE *pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt)
    {
        HRESULT hrCopy = m_mtSample.Set(*pmt);
        // GetMediaType hands over an allocated copy; it is freed before the result is tested, so
        // the failure path does not leak it.
        DeleteMediaType(pmt);
        if (FAILED(hrCopy))
            return hrCopy;
        props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        props.pMediaType = &m_mtSample;
    }
    // lActual is the number of bytes in use, cbBuffer the size of the whole buffer.
    props.lActual = pSample->GetActualDataLength();
    pSample->GetPointer(&props.pbBuffer);
    props.cbBuffer = pSample->GetSize();
    m_SampleProps = props;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed)
{
    if (!pSamples || !nSamplesProcessed)
        return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples)
    {
        // If the third of five samples gets S_FALSE, the count stays at 2 and S_FALSE is returned.
        // With nSamples at 0 the loop is skipped and the answer is S_OK.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    // Receive may block if the filter renders (it has no output pin) or if any
    // connected downstream pin may block.
    int cOutputPins = 0;
    for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i)
    {
        CBasePin *pPin = m_pFilter->GetPin(i);
        if (!pPin)
            continue;
        PIN_DIRECTION dir;
        if (FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            continue;
        ++cOutputPins;
        CComPtr<IPin> pPeer;
        // An unconnected output pin cannot block, but it has already been counted: a filter whose
        // single output is unconnected answers S_FALSE, not the S_OK of a renderer.
        if (pPin->ConnectedTo(&pPeer) != S_OK)
            continue;
        CComPtr<IMemInputPin> pMemInput;
        if (FAILED(pMemInput.QueryFrom(pPeer.Get(), IID_IMemInputPin)))
            return S_OK;
        // Anything but a clear S_FALSE, errors included, is taken to mean that the peer may block.
        if (pMemInput->ReceiveCanBlock() != S_FALSE)
            return S_OK;
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    // The flushing thread is not the streaming thread, which may be inside
    // Receive: only the pin's lock, never a lock Receive holds.
    CAutoLock lock(m_pLock);
    // This does not wait for a Receive already in progress, nor does it pass the flush downstream;
    // it only makes the next state check answer S_FALSE.
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter * /*pSelf*/, Quality /*q*/)
{
    return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality &q)
{
    IBaseFilter *pSender = static_cast<IBaseFilter *>(m_pFilter);
    if (m_pQSink)
        return m_pQSink->Notify(pSender, q);
    // No lock: quality messages arrive on downstream threads while a state
    // change may hold the pin's lock and wait for those threads. The peer only
    // changes while the filter is stopped.
    CComPtr<IPin> pUpstream(m_Connected);
    if (!pUpstream)
        return VFW_E_NOT_FOUND;
    CComPtr<IQualityControl> pQuality;
    if (FAILED(pQuality.QueryFrom(pUpstream.Get(), IID_IQualityControl)))
        return VFW_E_NOT_FOUND;
    return pQuality->Notify(pSender, q);
}
