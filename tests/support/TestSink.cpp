/*
 * Implements a one-input filter whose pin does the work, while the filter's methods read or steer
 * it. A delivered sample passes the base class's checks, is copied into a record, may be kept by
 * reference, may wait, and then gets the configured answer. The streaming thread writes the lists
 * and counters and a test thread reads them, both under m_csRecords, so the getters return copies.
 * Blocking uses three manual-reset events: one the test controls, one a flush or stop sets, and
 * one that reports a waiting Receive.
 */
#include "TestSink.h"

#include <cstring>

namespace qxtest
{

class CTestSinkPin : public CBaseInputPin
{
  public:
    CTestSinkPin(CBaseFilter *pFilter, CCritSec *pLock, const SinkOptions &options, HRESULT *phr)
        : CBaseInputPin("CTestSinkPin", pFilter, pLock, phr, L"In")
        , m_options(options)
        , m_evUnblock(TRUE)
        , m_evRelease(TRUE)
        , m_evBlocked(TRUE)
    {
        // The event starts unsignalled, so without this the first sample would block before a test
        // asked for it.
        m_evUnblock.Set();
    }
    ~CTestSinkPin() override
    {
        ReleaseHeld();
        if (m_pRecording)
            m_pRecording->Release();
    }

    // The base takes only S_OK as acceptance, so S_FALSE refuses the type. A match covers the
    // format block as well as the GUIDs.
    HRESULT CheckMediaType(const CMediaType *pmt) override
    {
        if (m_options.accepted.empty())
            return S_OK;
        for (const CMediaType &mt : m_options.accepted)
            if (mt == *pmt)
                return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override
    {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (static_cast<size_t>(iPosition) >= m_options.offered.size())
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_options.offered[iPosition];
        return S_OK;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override
    {
        if (m_options.bFailEnumMediaTypes)
            return VFW_E_NOT_CONNECTED;
        return CBaseInputPin::EnumMediaTypes(ppEnum);
    }

    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override
    {
        if (!ppAllocator)
            return E_POINTER;
        *ppAllocator = nullptr;
        switch (m_options.allocator)
        {
        case SinkOptions::Allocator::None:
            return VFW_E_NO_ALLOCATOR;
        case SinkOptions::Allocator::Recording:
            // Created on the first request and reused on later ones. The pin keeps the reference
            // from Create until its destructor; the caller gets one more.
            if (!m_pRecording)
            {
                HRESULT hr = CRecordingAllocator::Create(m_options.bHideSample2, &m_pRecording);
                if (FAILED(hr))
                    return hr;
            }
            *ppAllocator = m_pRecording;
            m_pRecording->AddRef();
            return S_OK;
        default:
            return CBaseInputPin::GetAllocator(ppAllocator);
        }
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override
    {
        if (!m_options.bRequirements)
            return E_NOTIMPL;
        *pProps = m_options.requirements;
        return S_OK;
    }

    // The call is counted before the base can refuse it: a sample turned away with S_FALSE during
    // a flush raises m_cReceiveCalls but adds no record. A failure in hrReceive is answered only
    // after the sample is stored.
    STDMETHODIMP Receive(IMediaSample *pSample) override
    {
        {
            CAutoLock lock(&m_csRecords);
            ++m_cReceiveCalls;
        }
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        Record(pSample);
        // A held sample keeps its buffer out of the pool: with 2 buffers, two held samples leave
        // none free, and a waiting GetBuffer upstream continues only after a release.
        if (m_bHold)
        {
            CAutoLock lock(&m_csRecords);
            pSample->AddRef();
            m_held.push_back(pSample);
        }
        // m_csRecords is not held here, so the getters still work while Receive waits. If
        // m_evRelease is already set, the wait ends at once.
        if (!m_evUnblock.Check())
        {
            m_evBlocked.Set();
            HANDLE handles[2] = {m_evUnblock, m_evRelease};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            m_evBlocked.Reset();
        }
        return m_options.hrReceive;
    }

    STDMETHODIMP EndOfStream() override
    {
        CAutoLock lock(&m_csRecords);
        ++m_cEndOfStream;
        return S_OK;
    }
    // The base marks the pin as flushing first, so samples that arrive after the wake-up are
    // refused. Only then is a blocked Receive let go and the held buffers given back.
    STDMETHODIMP BeginFlush() override
    {
        CBaseInputPin::BeginFlush();
        {
            CAutoLock lock(&m_csRecords);
            ++m_cBeginFlush;
        }
        m_evRelease.Set();
        ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        {
            CAutoLock lock(&m_csRecords);
            ++m_cEndFlush;
        }
        // Reset before the base accepts samples again; otherwise a Receive let in between would
        // run past a block that is still requested.
        m_evRelease.Reset();
        return CBaseInputPin::EndFlush();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        CAutoLock lock(&m_csRecords);
        m_segments.push_back({tStart, tStop, dRate});
        return CBaseInputPin::NewSegment(tStart, tStop, dRate);
    }
    HRESULT Active() override
    {
        // Undoes the signal left by the last stop, without which SetBlockReceive would have no
        // effect in the next run.
        m_evRelease.Reset();
        return CBaseInputPin::Active();
    }
    HRESULT Inactive() override
    {
        // A stop releases a blocked Receive and the samples held.
        m_evRelease.Set();
        ReleaseHeld();
        return CBaseInputPin::Inactive();
    }

    // Must follow the base's Receive, which fills m_SampleProps for this sample. The bytes are
    // copied because the buffer can be refilled once the sample is released.
    void Record(IMediaSample *pSample)
    {
        ReceivedSample r;
        RecordSampleProperties(pSample, &r);
        // As the kit read them for this Receive.
        r.dwStreamId = m_SampleProps.dwStreamId;
        r.dwTypeSpecificFlags = m_SampleProps.dwTypeSpecificFlags;
        r.dwSampleFlags = m_SampleProps.dwSampleFlags;
        r.nActual = pSample->GetActualDataLength();
        BYTE *pData = nullptr;
        if (SUCCEEDED(pSample->GetPointer(&pData)) && pData && r.nActual > 0)
            r.data.assign(pData, pData + r.nActual);
        CAutoLock lock(&m_csRecords);
        m_samples.push_back(std::move(r));
    }

    // Swaps the list out under the lock and releases outside it, because a last Release calls into
    // the allocator. A repeated call finds an empty list.
    void ReleaseHeld()
    {
        std::vector<IMediaSample *> held;
        {
            CAutoLock lock(&m_csRecords);
            held.swap(m_held);
        }
        for (IMediaSample *p : held)
            p->Release();
    }

    SinkOptions m_options;
    CRecordingAllocator *m_pRecording = nullptr;
    CCritSec m_csRecords;
    std::vector<ReceivedSample> m_samples;
    std::vector<IMediaSample *> m_held;
    std::vector<SegmentRecord> m_segments;
    size_t m_cReceiveCalls = 0;
    size_t m_cEndOfStream = 0;
    size_t m_cBeginFlush = 0;
    size_t m_cEndFlush = 0;
    volatile bool m_bHold = false;
    CAMEvent m_evUnblock; // set while Receive does not block
    CAMEvent m_evRelease; // set while flushing or stopped
    CAMEvent m_evBlocked; // set while a Receive waits
};

CTestSink *CTestSink::Create(const SinkOptions &options)
{
    auto *p = new CTestSink(options);
    p->NonDelegatingAddRef();
    return p;
}

CTestSink::CTestSink(const SinkOptions &options)
    : CBaseFilter("CTestSink", nullptr, &m_csFilter, GUID_NULL)
{
    HRESULT hr = S_OK;
    // Pins pass AddRef and Release on to their filter, so the filter owns the pin outright and
    // deletes it with itself.
    m_pPin.reset(new CTestSinkPin(this, &m_csFilter, options, &hr));
}

CTestSink::~CTestSink() = default;

CBasePin *CTestSink::GetPin(int n)
{
    return n == 0 ? m_pPin.get() : nullptr;
}

IPin *CTestSink::Pin()
{
    return static_cast<IPin *>(m_pPin.get());
}

std::vector<ReceivedSample> CTestSink::Samples()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_samples;
}

size_t CTestSink::SampleCount()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_samples.size();
}

size_t CTestSink::ReceiveCalls()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_cReceiveCalls;
}

size_t CTestSink::EndOfStreamCount()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_cEndOfStream;
}

size_t CTestSink::BeginFlushCount()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_cBeginFlush;
}

size_t CTestSink::EndFlushCount()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_cEndFlush;
}

std::vector<SegmentRecord> CTestSink::Segments()
{
    CAutoLock lock(&m_pPin->m_csRecords);
    return m_pPin->m_segments;
}

void CTestSink::SetBlockReceive(bool bBlock)
{
    if (bBlock)
        m_pPin->m_evUnblock.Reset();
    else
        m_pPin->m_evUnblock.Set();
}

bool CTestSink::WaitUntilBlocked(DWORD dwMilliseconds)
{
    return m_pPin->m_evBlocked.Wait(dwMilliseconds) != FALSE;
}

void CTestSink::SetHoldSamples(bool bHold)
{
    m_pPin->m_bHold = bHold;
}

void CTestSink::ReleaseHeld()
{
    m_pPin->ReleaseHeld();
}

// The message goes straight to the connected pin, with this filter as sender. When unconnected,
// the failure of ConnectedTo is the answer.
HRESULT CTestSink::SendQuality(const Quality &q)
{
    IPin *pPeer = nullptr;
    HRESULT hr = m_pPin->ConnectedTo(&pPeer);
    if (FAILED(hr))
        return hr;
    IQualityControl *pQuality = nullptr;
    hr = pPeer->QueryInterface(IID_IQualityControl, reinterpret_cast<void **>(&pQuality));
    pPeer->Release();
    if (FAILED(hr))
        return hr;
    hr = pQuality->Notify(this, q);
    pQuality->Release();
    return hr;
}

CRecordingAllocator *CTestSink::RecordingAllocator()
{
    return m_pPin->m_pRecording;
}

} // namespace qxtest

namespace qxtest
{

// Receive reads this value after its wait, so a call that is blocked now returns the new result.
void CTestSink::SetReceiveResult(HRESULT hr)
{
    m_pPin->m_options.hrReceive = hr;
}

} // namespace qxtest
