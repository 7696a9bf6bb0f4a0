#include "WriterSink.h"

#include <algorithm>

namespace
{

// {A4C7E0D2-5B93-4F18-8E6A-2D0F7C31B9E4}
const CLSID CLSID_QXToolWriterSink = {
    0xa4c7e0d2, 0x5b93, 0x4f18, {0x8e, 0x6a, 0x2d, 0x0f, 0x7c, 0x31, 0xb9, 0xe4}};

} // namespace

CWriterSink::CWriterSink(HRESULT *phr)
    : CBaseFilter("Writer", nullptr, &m_csFilter, CLSID_QXToolWriterSink, phr)
    , m_Input(this, &m_csFilter, phr)
{
    if (phr && SUCCEEDED(*phr) &&
        (!m_evDone.IsValid() || !m_evAbort.IsValid() || !m_evRunning.IsValid() || !m_evClock.IsValid()))
        *phr = E_OUTOFMEMORY;
}

STDMETHODIMP CWriterSink::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The graph stops downstream filters first: the abort event is set before the
// filter lock is taken, so that a frame waiting here lets the upstream
// streaming thread go while the state changes.
STDMETHODIMP CWriterSink::Stop()
{
    m_evAbort.Set();
    m_evRunning.Reset();
    return CBaseFilter::Stop();
}

// The filter asked for the buffers it needs itself; frames that observers
// keep need one each. Set before the filter commits the allocator, which it
// does after this filter has paused (the graph pauses downstream first).
HRESULT CWriterSink::MakeRoomToKeepFrames()
{
    IMemAllocator *pAllocator = m_Input.OwnAllocator();
    if (!m_bKeepFrames || !pAllocator || !m_Geometry.frameSize)
        return S_OK; // another pin's allocator is left as it is: kept frames then hold it up
    ALLOCATOR_PROPERTIES props = {};
    HRESULT hr = pAllocator->GetProperties(&props);
    if (FAILED(hr))
        return hr;
    const long kept = static_cast<long>(
        std::clamp<size_t>(kKeptFrameBytes / m_Geometry.frameSize, 2, static_cast<size_t>(kMaxKeptFrames)));
    if (props.cBuffers >= kept + 1)
        return S_OK;
    props.cBuffers = kept + 1;
    ALLOCATOR_PROPERTIES actual = {};
    return pAllocator->SetProperties(&props, &actual);
}

STDMETHODIMP CWriterSink::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
    {
        // Fewer buffers only make the stream wait for the kept frames.
        (void)MakeRoomToKeepFrames();
        m_bEndOfStream = false;
        m_hrError = S_OK;
        m_nFrames = 0;
        m_evDone.Reset();
        m_evAbort.Reset();
    }
    m_evRunning.Reset();
    return CBaseFilter::Pause();
}

STDMETHODIMP CWriterSink::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_csFilter);
    HRESULT hr = CBaseFilter::Run(tStart);
    if (SUCCEEDED(hr))
        m_evRunning.Set();
    return hr;
}

void CWriterSink::Fail(HRESULT hr)
{
    HRESULT expected = S_OK;
    m_hrError.compare_exchange_strong(expected, hr);
    m_evDone.Set();
}

bool CWriterSink::WaitToShow(const AM_SAMPLE2_PROPERTIES &props)
{
    HANDLE running[2] = {m_evRunning, m_evAbort};
    if (WaitForMultipleObjects(2, running, FALSE, INFINITE) != WAIT_OBJECT_0)
        return false;
    // m_pClock and m_tStart are written before m_evRunning is set.
    IReferenceClock *pClock = m_pClock;
    if (!pClock || !(props.dwSampleFlags & AM_SAMPLE_TIMEVALID))
        return true;
    DWORD_PTR cookie = 0;
    if (FAILED(pClock->AdviseTime(m_tStart, props.tStart,
                                  reinterpret_cast<HEVENT>(static_cast<HANDLE>(m_evClock)), &cookie)))
        return true;
    HANDLE due[2] = {m_evClock, m_evAbort};
    const DWORD waited = WaitForMultipleObjects(2, due, FALSE, INFINITE);
    if (waited != WAIT_OBJECT_0)
    {
        pClock->Unadvise(cookie);
        return false;
    }
    return true;
}

// On the streaming thread, under no lock of the filter's: a state change
// may hold that lock while this thread waits.
HRESULT CWriterSink::RenderFrame(IMediaSample *pSample)
{
    const AM_SAMPLE2_PROPERTIES &props = *m_Input.SampleProps();
    if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType)
    {
        VideoGeometry g;
        if (!GeometryFromMediaType(*props.pMediaType, &g) || g.width != m_Geometry.width ||
            g.Rows() != m_Geometry.Rows() || g.bitCount != m_Geometry.bitCount)
        {
            // One file holds one frame size.
            Fail(VFW_E_TYPE_NOT_ACCEPTED);
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        m_Geometry.height = g.height;
    }
    if (!WaitToShow(props))
        return S_FALSE;

    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    if (!pData || static_cast<size_t>(pSample->GetActualDataLength()) < m_Geometry.frameSize)
    {
        Fail(VFW_E_BUFFER_UNDERFLOW);
        return VFW_E_BUFFER_UNDERFLOW;
    }
    const bool bHasTime = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    CFrameKeeper keeper(pSample, pData);
    FrameView frame{&m_Geometry, pData, props.tStart, bHasTime, m_nFrames.load(), &keeper};
    for (IFrameObserver *pObserver : m_Observers)
    {
        HRESULT hr = pObserver->OnFrame(frame);
        if (hr == S_FALSE)
            return S_FALSE; // the graph is stopping
        if (FAILED(hr))
        {
            Fail(hr);
            return hr;
        }
    }
    ++m_nFrames;
    return S_OK;
}

CWriterInputPin::CWriterInputPin(CWriterSink *pSink, CCritSec *pLock, HRESULT *phr)
    : CBaseInputPin("Writer input", pSink, pLock, phr, L"In")
    , m_pSink(pSink)
{
}

HRESULT CWriterInputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    VideoGeometry g;
    return GeometryFromMediaType(*pmt, &g) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CWriterInputPin::SetMediaType(const CMediaType *pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return GeometryFromMediaType(*pmt, &m_pSink->m_Geometry) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CWriterInputPin::GetAllocator(IMemAllocator **ppAllocator)
{
    HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (SUCCEEDED(hr))
    {
        CAutoLock lock(m_pLock); // as the base takes it, against NotifyAllocator
        m_pOwn = *ppAllocator;
    }
    return hr;
}

STDMETHODIMP CWriterInputPin::Receive(IMediaSample *pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    if (m_pSink->m_bEndOfStream)
        return S_FALSE;
    return m_pSink->RenderFrame(pSample);
}

STDMETHODIMP CWriterInputPin::EndOfStream()
{
    if (IsFlushing() || IsStopped())
        return S_FALSE;
    m_pSink->m_bEndOfStream = true;
    m_pSink->m_evDone.Set();
    m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

STDMETHODIMP CWriterInputPin::BeginFlush()
{
    m_pSink->m_evAbort.Set();
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CWriterInputPin::EndFlush()
{
    HRESULT hr = CBaseInputPin::EndFlush();
    m_pSink->m_evAbort.Reset();
    m_pSink->m_bEndOfStream = false;
    return hr;
}
