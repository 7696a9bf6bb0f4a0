/*
 * Pushes samples and stream events downstream exactly when a test asks, with no streaming thread
 * of its own. Each Send takes a buffer from the allocator agreed on at connection, fills it from a
 * SampleDesc and delivers it on the caller's thread. The pin also records quality messages coming
 * back and answers IMediaSeeking from a few stored values. The filter must be connected and paused
 * or running before Send, because the allocator hands out buffers only once committed.
 */
#include "TestSource.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <new>

namespace qxtest
{

SampleDesc FrameSample(int k, BYTE bFill)
{
    SampleDesc desc;
    // Frames of 400000 units of 100 ns (40 ms) follow each other without gaps: k = 2 runs from
    // 800000 to 1200000.
    desc.tStart = 400000LL * k;
    desc.tStop = 400000LL * (k + 1);
    desc.bFill = bFill;
    return desc;
}

class CTestSourcePin
    : public CBaseOutputPin
    , public IMediaSeeking
{
  public:
    CTestSourcePin(CBaseFilter *pFilter, CCritSec *pLock, const SourceOptions &options, HRESULT *phr)
        : CBaseOutputPin("CTestSourcePin", pFilter, pLock, phr, L"Out")
        , m_options(options)
    {
    }
    ~CTestSourcePin() override
    {
        if (m_pOwnAllocator)
            m_pOwnAllocator->Release();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Seeking is offered on the output pin, where a downstream filter passes its seek calls;
        // GetInterface adds the reference.
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override
    {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (static_cast<size_t>(iPosition) >= m_options.types.size())
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_options.types[iPosition];
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override
    {
        // A failure code set in the options is returned before anything is requested, which makes
        // the allocator negotiation fail on purpose.
        if (FAILED(m_options.hrDecideBufferSize))
            return m_options.hrDecideBufferSize;
        pProp->cBuffers = m_options.cBuffers;
        // Without an explicit size one buffer holds one sample of the connected type, as m_mt is
        // already set when the allocator is decided.
        pProp->cbBuffer = m_options.cbBuffer ? m_options.cbBuffer : static_cast<long>(m_mt.lSampleSize);
        // An allocator cannot commit buffers of size zero, so a type without a sample size still
        // gets one byte.
        if (pProp->cbBuffer <= 0)
            pProp->cbBuffer = 1;
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProp, &actual);
    }
    HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) override
    {
        // The base class tries the input pin's allocator first. With bOwnAllocator that is
        // skipped, and neither the input pin's allocator nor its requirements are asked for.
        if (!m_options.bOwnAllocator)
            return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
        if (!m_pOwnAllocator)
        {
            HRESULT hr = CRecordingAllocator::Create(m_options.bHideSample2, &m_pOwnAllocator);
            if (FAILED(hr))
                return hr;
        }
        ALLOCATOR_PROPERTIES props = {};
        // An alignment of 1 means none; zero is not a valid alignment for the allocator.
        props.cbAlign = 1;
        HRESULT hr = DecideBufferSize(m_pOwnAllocator, &props);
        // The allocator is sized before the input pin hears of it. FALSE says that the samples are
        // not read-only, so downstream may change them in place.
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(m_pOwnAllocator, FALSE);
        if (FAILED(hr))
            return hr;
        *ppAlloc = m_pOwnAllocator;
        (*ppAlloc)->AddRef();
        return S_OK;
    }

    STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override
    {
        CAutoLock lock(&m_csRecords);
        // Messages arrive on whatever thread the downstream filter uses, hence the lock shared
        // with QualityMessages.
        m_quality.push_back({pSender, q});
        return m_options.hrQuality;
    }

    // IMediaSeeking over a stream of tDuration, in media time or frames.
    STDMETHODIMP GetCapabilities(DWORD *p) override
    {
        return p ? (*p = m_options.dwCapabilities, S_OK) : E_POINTER;
    }
    STDMETHODIMP CheckCapabilities(DWORD *p) override
    {
        if (!p)
            return E_POINTER;
        // With capabilities 0x3, asking for 0x2 gives S_OK, 0x5 leaves 0x1 and gives S_FALSE, and
        // 0x4 leaves nothing and gives E_FAIL.
        DWORD wanted = *p;
        *p &= m_options.dwCapabilities;
        return *p == wanted ? S_OK : (*p ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override
    {
        if (!pFormat)
            return E_POINTER;
        return (*pFormat == TIME_FORMAT_MEDIA_TIME || *pFormat == TIME_FORMAT_FRAME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override
    {
        return pFormat ? (*pFormat = TIME_FORMAT_MEDIA_TIME, S_OK) : E_POINTER;
    }
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override
    {
        return pFormat ? (*pFormat = m_format, S_OK) : E_POINTER;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override
    {
        return pFormat ? (*pFormat == m_format ? S_OK : S_FALSE) : E_POINTER;
    }
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override
    {
        if (!pFormat)
            return E_POINTER;
        if (IsFormatSupported(pFormat) != S_OK)
            return E_INVALIDARG;
        // Only the format changes. Positions stay stored in media time and are converted as they
        // are read or set.
        m_format = *pFormat;
        return S_OK;
    }
    STDMETHODIMP GetDuration(LONGLONG *p) override
    {
        return p ? (*p = InFormat(m_options.tDuration), S_OK) : E_POINTER;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *p) override
    {
        return p ? (*p = InFormat(m_tStop), S_OK) : E_POINTER;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG *p) override
    {
        return p ? (*p = InFormat(m_tCurrent), S_OK) : E_POINTER;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override
    {
        if (!pTarget)
            return E_POINTER;
        // A null format means the current one. The value goes through media time: frame 3 becomes
        // 1200000, and 1300000 becomes frame 3, the rest being cut off.
        GUID from = pSourceFormat ? *pSourceFormat : m_format;
        GUID to = pTargetFormat ? *pTargetFormat : m_format;
        LONGLONG t = from == TIME_FORMAT_FRAME ? Source * kFrame : Source;
        *pTarget = to == TIME_FORMAT_FRAME ? t / kFrame : t;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override
    {
        // Only absolute positions are stored; with other positioning flags the value is left as it
        // was and the call still succeeds.
        if (pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            m_tCurrent = FromFormat(*pCurrent);
        if (pStop && (dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            m_tStop = FromFormat(*pStop);
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override
    {
        if (pCurrent)
            *pCurrent = InFormat(m_tCurrent);
        if (pStop)
            *pStop = InFormat(m_tStop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override
    {
        if (pEarliest)
            *pEarliest = 0;
        if (pLatest)
            *pLatest = InFormat(m_options.tDuration);
        return S_OK;
    }
    STDMETHODIMP SetRate(double dRate) override { return dRate > 0 ? (m_dRate = dRate, S_OK) : E_INVALIDARG; }
    STDMETHODIMP GetRate(double *p) override { return p ? (*p = m_dRate, S_OK) : E_POINTER; }
    STDMETHODIMP GetPreroll(LONGLONG *p) override { return p ? (*p = 0, S_OK) : E_POINTER; }

    std::vector<QualityRecord> QualityMessages()
    {
        CAutoLock lock(&m_csRecords);
        return m_quality;
    }
    CRecordingAllocator *OwnAllocator() { return m_pOwnAllocator; }
    LONGLONG LastSeekPosition() { return m_tCurrent; }

  private:
    // Length of a frame in 100 ns units, the same step as in FrameSample, so sample k starts at
    // frame k.
    static constexpr LONGLONG kFrame = 400000;
    // Rounds down to a whole frame: 1000000 reads as frame 2, which FromFormat turns back into
    // 800000.
    LONGLONG InFormat(LONGLONG t) const { return m_format == TIME_FORMAT_FRAME ? t / kFrame : t; }
    LONGLONG FromFormat(LONGLONG v) const { return m_format == TIME_FORMAT_FRAME ? v * kFrame : v; }

    SourceOptions m_options;
    CRecordingAllocator *m_pOwnAllocator = nullptr;
    CCritSec m_csRecords;
    std::vector<QualityRecord> m_quality;
    GUID m_format = TIME_FORMAT_MEDIA_TIME;
    LONGLONG m_tCurrent = 0;
    LONGLONG m_tStop = 0;
    double m_dRate = 1.0;
};

CTestSource *CTestSource::Create(const SourceOptions &options)
{
    auto *p = new CTestSource(options);
    p->NonDelegatingAddRef();
    return p;
}

CTestSource::CTestSource(const SourceOptions &options)
    : CBaseFilter("CTestSource", nullptr, &m_csFilter, GUID_NULL)
{
    HRESULT hr = S_OK;
    m_pPin.reset(new CTestSourcePin(this, &m_csFilter, options, &hr));
}

CTestSource::~CTestSource() = default;

CBasePin *CTestSource::GetPin(int n)
{
    return n == 0 ? m_pPin.get() : nullptr;
}

IPin *CTestSource::Pin()
{
    return static_cast<IPin *>(m_pPin.get());
}

HRESULT CTestSource::Send(const SampleDesc &desc)
{
    IMediaSample *pSample = nullptr;
    // Waits while all buffers are in use, for instance when the sink holds samples, so cBuffers
    // must exceed the number held. It fails when the pin is not connected or the allocator is not
    // committed.
    HRESULT hr = m_pPin->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    LONG cbSize = pSample->GetSize();
    // The whole buffer is filled first and the given bytes are laid over its start: with a buffer
    // of 8 and 3 data bytes, bytes 3 to 7 keep bFill. Data longer than the buffer is cut.
    memset(pData, desc.bFill, static_cast<size_t>(cbSize));
    memcpy(pData, desc.data.data(), std::min(desc.data.size(), static_cast<size_t>(cbSize)));
    // A negative nActual means the full buffer; zero is kept and makes an empty sample.
    pSample->SetActualDataLength(desc.nActual >= 0 ? desc.nActual : cbSize);

    // Local copies, because SetTime takes pointers to non-const values and desc is const. A null
    // stop pointer gives a sample with a start time only.
    REFERENCE_TIME tStart = desc.tStart, tStop = desc.tStop;
    if (desc.bTime)
        pSample->SetTime(&tStart, desc.bStop ? &tStop : nullptr);
    pSample->SetSyncPoint(desc.bSyncPoint);
    pSample->SetDiscontinuity(desc.bDiscontinuity);
    pSample->SetPreroll(desc.bPreroll);
    if (desc.bMediaTime)
    {
        LONGLONG tMediaStart = desc.tMediaStart, tMediaStop = desc.tMediaStop;
        pSample->SetMediaTime(&tMediaStart, &tMediaStop);
    }
    if (desc.pAttachedType)
        pSample->SetMediaType(desc.pAttachedType.get());
    // IMediaSample2 is asked for only when a value differs from the default, so plain samples also
    // work with an allocator that hides it.
    if (desc.dwStreamId != AM_STREAM_MEDIA || desc.dwTypeSpecificFlags)
    {
        IMediaSample2 *pSample2 = nullptr;
        hr = pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void **>(&pSample2));
        if (SUCCEEDED(hr))
        {
            AM_SAMPLE2_PROPERTIES props = {};
            // The properties are read first and written back with two fields changed, so the
            // times, flags and length set above survive.
            hr = pSample2->GetProperties(sizeof(props), reinterpret_cast<BYTE *>(&props));
            props.dwStreamId = desc.dwStreamId;
            props.dwTypeSpecificFlags = desc.dwTypeSpecificFlags;
            // Up to the media type pointer: the runtime copies the raw bytes.
            if (SUCCEEDED(hr))
                hr = pSample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                                             reinterpret_cast<BYTE *>(&props));
            pSample2->Release();
        }
        if (FAILED(hr))
        {
            // Without the requested stream values the sample is not sent at all, and the buffer
            // goes back to the allocator.
            pSample->Release();
            return hr;
        }
    }
    // Calls the downstream Receive directly and returns its answer. A sink that blocks therefore
    // blocks Send, and the test must send from another thread to watch it.
    hr = m_pPin->Deliver(pSample);
    pSample->Release();
    return hr;
}

HRESULT CTestSource::SendEndOfStream()
{
    return m_pPin->DeliverEndOfStream();
}

HRESULT CTestSource::SendNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pPin->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CTestSource::SendBeginFlush()
{
    // Downstream refuses samples from here until SendEndFlush, so the two calls belong in pairs.
    return m_pPin->DeliverBeginFlush();
}

HRESULT CTestSource::SendEndFlush()
{
    return m_pPin->DeliverEndFlush();
}

std::vector<QualityRecord> CTestSource::QualityMessages()
{
    return m_pPin->QualityMessages();
}

CRecordingAllocator *CTestSource::OwnAllocator()
{
    // Borrowed pointer; null until a connection has been negotiated with bOwnAllocator set.
    return m_pPin->OwnAllocator();
}

LONGLONG CTestSource::LastSeekPosition()
{
    // In media time whatever format is current: a seek to frame 5 reads as 2000000.
    return m_pPin->LastSeekPosition();
}

} // namespace qxtest
