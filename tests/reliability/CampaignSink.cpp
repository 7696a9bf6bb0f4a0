/*
 * Ends the test graph with a filter whose single input pin takes video samples, writes down what
 * arrived and can hold or fail some of them by seeded chance. Receive makes its choices under the
 * records lock, describes the sample and perhaps waits outside it, then locks again to store the
 * record. The same lock guards the counters, while two events link a held Receive to the test's
 * thread and to flushing and stopping. Seeking calls on the filter go to the pin connected
 * upstream.
 */
#include "CampaignSink.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qxrel
{

// Each object gets an allocation of its own, so that a late access after its deletion faults
// instead of reading reused heap memory. The offset of 16 keeps the object aligned to 16 bytes.
void *CPageObject::operator new(size_t cb)
{
    // The object starts 16 bytes into pages of its own.
    auto *p = static_cast<BYTE *>(VirtualAlloc(nullptr, cb + 16, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!p)
        throw std::bad_alloc();
    return p + 16;
}

void CPageObject::operator delete(void *p)
{
    // VirtualFree with MEM_RELEASE takes only the base address of the allocation and a size of 0,
    // so the 16 bytes added by operator new come off again.
    if (p)
        VirtualFree(static_cast<BYTE *>(p) - 16, 0, MEM_RELEASE);
}

class CCampaignSinkPin
    : public CBaseInputPin
    , public CPageObject
{
  public:
    using CPageObject::operator new;
    using CPageObject::operator delete;
    CCampaignSinkPin(CBaseFilter *pFilter, CCritSec *pLock, const SinkBehaviour &behaviour, HRESULT *phr)
        : CBaseInputPin("campaign sink pin", pFilter, pLock, phr, L"In")
        , m_pGuarded(CGuardedAllocator::Create(behaviour.bHideSample2))
        , m_hRelease(CreateEventW(nullptr, TRUE, TRUE, nullptr))
        , m_hHolding(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        // Like a renderer that takes a new connection while the graph runs.
        m_bCanReconnectWhenActive = true;
        // Must come before SetBehaviour, which enters this critical section.
        InitializeCriticalSection(&m_csRecords);
        SetBehaviour(behaviour);
    }
    ~CCampaignSinkPin() override
    {
        m_pGuarded->Release();
        CloseHandle(m_hRelease);
        CloseHandle(m_hHolding);
        DeleteCriticalSection(&m_csRecords);
    }

    // Starts the random source again from the seed, so that the same calls get the same holds and
    // failures, and cancels an earlier ReleaseHolds. Records and counters stay.
    void SetBehaviour(const SinkBehaviour &behaviour)
    {
        EnterCriticalSection(&m_csRecords);
        m_behaviour = behaviour;
        m_rng = CRng(behaviour.seed);
        m_bReleased = false;
        LeaveCriticalSection(&m_csRecords);
    }

    HRESULT CheckMediaType(const CMediaType *pmt) override
    {
        if (!pmt || pmt->majortype != MEDIATYPE_Video)
            return S_FALSE;
        // Without a connection, or without the strict behaviour, any video type will do. Otherwise
        // the 40-byte bitmap header must equal that of the connection; the rectangles and the
        // frame duration ahead of it may differ.
        if (!IsConnected() || !m_behaviour.bStrictQueryAccept)
            return S_OK;
        const BYTE *a = FormatBlockAtLeast(pmt, sizeof(VIDEOINFOHEADER));
        const BYTE *b = FormatBlockAtLeast(&m_mt, sizeof(VIDEOINFOHEADER));
        if (!a || !b)
            return S_FALSE;
        const size_t at = offsetof(VIDEOINFOHEADER, bmiHeader);
        return std::memcmp(a + at, b + at, sizeof(BITMAPINFOHEADER)) == 0 ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override
    {
        if (!ppAllocator)
            return E_POINTER;
        *ppAllocator = m_pGuarded;
        m_pGuarded->AddRef();
        return S_OK;
    }

    STDMETHODIMP Receive(IMediaSample *pSample) override
    {
        if (!pSample)
            return E_POINTER;
        EnterCriticalSection(&m_csRecords);
        ++m_nReceiveCalls;
        if (m_bFlushing || IsStopped())
        {
            ++m_nRefused;
            LeaveCriticalSection(&m_csRecords);
            return m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
        }
        const bool bKeep = m_behaviour.bKeepData;
        // With a percentage of 0, or after ReleaseHolds, no random number is drawn here, so the
        // failure choice below gets that number instead.
        const bool bHold = m_behaviour.nHoldPercent && !m_bReleased && m_rng.Chance(m_behaviour.nHoldPercent);
        const DWORD nHoldMs = m_behaviour.nHoldMs;
        const bool bFail = m_behaviour.nFailPercent && m_rng.Chance(m_behaviour.nFailPercent);
        const HRESULT hrFail = m_behaviour.hrFail;
        // The lock must be free during the hold: BeginFlush and ReleaseHolds enter it before they
        // set the event that ends the wait.
        LeaveCriticalSection(&m_csRecords);

        // Described before the hold, so the record shows the sample as it was delivered.
        OutputRecord r = Record(pSample, bKeep);
        r.hrReturned = bFail ? hrFail : S_OK;
        if (bHold)
        {
            SetEvent(m_hHolding);
            WaitForSingleObject(m_hRelease, nHoldMs);
            ResetEvent(m_hHolding);
        }
        // Recorded after the hold: a pin released meanwhile faults here.
        EnterCriticalSection(&m_csRecords);
        m_records.push_back(std::move(r));
        LeaveCriticalSection(&m_csRecords);
        return bFail ? hrFail : S_OK;
    }

    static OutputRecord Record(IMediaSample *pSample, bool bKeep)
    {
        OutputRecord r;
        qxtest::RecordSampleProperties(pSample, &r);
        r.lActual = pSample->GetActualDataLength();
        r.cbSize = pSample->GetSize();
        BYTE *p = nullptr;
        // A sample may claim more data than its buffer has: with 100 bytes claimed and a size of
        // 64, only 64 are read. With n at 0 or less the byte fields keep their defaults.
        const LONG n = std::min(r.lActual, r.cbSize);
        if (SUCCEEDED(pSample->GetPointer(&p)) && p && n > 0)
        {
            r.bFirst = p[0];
            r.bUniform = std::all_of(p, p + n, [&](BYTE b) { return b == r.bFirst; });
            if (bKeep)
                r.data.assign(p, p + n);
        }
        return r;
    }

    STDMETHODIMP EndOfStream() override
    {
        EnterCriticalSection(&m_csRecords);
        // Only counted; no completion event goes to the graph from here.
        ++m_nEndOfStream;
        LeaveCriticalSection(&m_csRecords);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        // The base class goes first to set the flushing flag, so that a Receive arriving after the
        // held one is let go is refused.
        CBaseInputPin::BeginFlush();
        EnterCriticalSection(&m_csRecords);
        ++m_nBeginFlush;
        LeaveCriticalSection(&m_csRecords);
        SetEvent(m_hRelease);
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        EnterCriticalSection(&m_csRecords);
        ++m_nEndFlush;
        LeaveCriticalSection(&m_csRecords);
        // Holds become possible again before the base class lets samples in; a stopped pin leaves
        // the event set until Active.
        if (!IsStopped())
            ResetEvent(m_hRelease);
        return CBaseInputPin::EndFlush();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override
    {
        EnterCriticalSection(&m_csRecords);
        ++m_nNewSegment;
        LeaveCriticalSection(&m_csRecords);
        return CBaseInputPin::NewSegment(tStart, tStop, dRate);
    }
    HRESULT Active() override
    {
        if (!m_bReleased)
            ResetEvent(m_hRelease);
        return CBaseInputPin::Active();
    }
    HRESULT Inactive() override
    {
        // Wakes a held Receive first, so that stopping need not wait for the hold to run out.
        SetEvent(m_hRelease);
        return CBaseInputPin::Inactive();
    }

    CGuardedAllocator *m_pGuarded;
    HANDLE m_hRelease; // set while no Receive may be held
    HANDLE m_hHolding; // set while a Receive is held
    CRITICAL_SECTION m_csRecords;
    SinkBehaviour m_behaviour;
    CRng m_rng{1};
    bool m_bReleased = false;
    std::vector<OutputRecord> m_records;
    size_t m_nReceiveCalls = 0;
    size_t m_nRefused = 0;
    size_t m_nEndOfStream = 0;
    size_t m_nBeginFlush = 0;
    size_t m_nEndFlush = 0;
    size_t m_nNewSegment = 0;

    // The upstream pin's allocator choice, as the kit keeps it.
    IMemAllocator *Notified() { return CBaseInputPin::m_pAllocator; }
};

// The object begins with a count of zero; the reference added here belongs to the caller, who must
// release it.
CCampaignSink *CCampaignSink::Create(const SinkBehaviour &behaviour)
{
    auto *p = new CCampaignSink(behaviour);
    p->NonDelegatingAddRef();
    return p;
}

CCampaignSink::CCampaignSink(const SinkBehaviour &behaviour)
    : CBaseFilter("campaign sink", nullptr, &m_csFilter, GUID_NULL)
{
    HRESULT hr = S_OK;
    m_pPin.reset(new CCampaignSinkPin(this, &m_csFilter, behaviour, &hr));
}

CCampaignSink::~CCampaignSink() = default;

STDMETHODIMP CCampaignSink::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin *CCampaignSink::GetPin(int n)
{
    return n == 0 ? m_pPin.get() : nullptr;
}

IPin *CCampaignSink::Pin()
{
    return static_cast<IPin *>(m_pPin.get());
}

void CCampaignSink::SetBehaviour(const SinkBehaviour &behaviour)
{
    m_pPin->SetBehaviour(behaviour);
    // Active is not called again while the filter is paused or running, so an event left set by
    // ReleaseHolds must be reset here for new holds to work. While stopped it stays set.
    if (!IsStopped())
        ResetEvent(m_pPin->m_hRelease);
}

CGuardedAllocator *CCampaignSink::Allocator()
{
    return m_pPin->m_pGuarded;
}

IMemAllocator *CCampaignSink::NotifiedAllocator()
{
    // The lock keeps a reconnection from changing the allocator between the read and the AddRef.
    // The caller releases the result, which is null when no allocator was notified.
    CAutoLock lock(&m_csFilter);
    IMemAllocator *p = m_pPin->Notified();
    if (p)
        p->AddRef();
    return p;
}

std::vector<OutputRecord> CCampaignSink::TakeRecords()
{
    EnterCriticalSection(&m_pPin->m_csRecords);
    std::vector<OutputRecord> records;
    // The swap empties the pin's list, so each record is handed out once; the counters are not
    // reset.
    records.swap(m_pPin->m_records);
    LeaveCriticalSection(&m_pPin->m_csRecords);
    return records;
}

#define QXREL_SINK_COUNT(Name, member)                                                                       \
    size_t CCampaignSink::Name()                                                                             \
    {                                                                                                        \
        EnterCriticalSection(&m_pPin->m_csRecords);                                                          \
        const size_t n = m_pPin->member;                                                                     \
        LeaveCriticalSection(&m_pPin->m_csRecords);                                                          \
        return n;                                                                                            \
    }
// Falls back to zero after TakeRecords, while the counts below keep growing. A held or refused
// sample shows in ReceiveCalls but not here.
QXREL_SINK_COUNT(RecordCount, m_records.size())
QXREL_SINK_COUNT(ReceiveCalls, m_nReceiveCalls)
QXREL_SINK_COUNT(EndOfStreamCount, m_nEndOfStream)
QXREL_SINK_COUNT(BeginFlushCount, m_nBeginFlush)
QXREL_SINK_COUNT(EndFlushCount, m_nEndFlush)
QXREL_SINK_COUNT(NewSegmentCount, m_nNewSegment)
QXREL_SINK_COUNT(RefusedCount, m_nRefused)
#undef QXREL_SINK_COUNT

bool CCampaignSink::WaitUntilHolding(DWORD dwMilliseconds)
{
    return WaitForSingleObject(m_pPin->m_hHolding, dwMilliseconds) == WAIT_OBJECT_0;
}

void CCampaignSink::ReleaseHolds()
{
    EnterCriticalSection(&m_pPin->m_csRecords);
    // The flag comes first: a Receive that decides after it does not hold, and one that had
    // already decided is let through by the event.
    m_pPin->m_bReleased = true;
    LeaveCriticalSection(&m_pPin->m_csRecords);
    SetEvent(m_pPin->m_hRelease);
}

// Success hands the caller a reference. A missing connection and every failure of the query give
// E_NOTIMPL alike.
HRESULT CCampaignSink::UpstreamSeeking(IMediaSeeking **ppSeeking)
{
    *ppSeeking = nullptr;
    CComPtr<IPin> pPeer;
    if (m_pPin->ConnectedTo(&pPeer) != S_OK)
        return E_NOTIMPL;
    HRESULT hr = pPeer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(ppSeeking));
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Expands to a whole function body with its return, so it must stand alone; its locals pSeeking
// and hr would hide arguments of those names.
#define QXREL_SEEK(Call)                                                                                     \
    CComPtr<IMediaSeeking> pSeeking;                                                                         \
    HRESULT hr = UpstreamSeeking(&pSeeking);                                                                 \
    return FAILED(hr) ? hr : pSeeking->Call

STDMETHODIMP CCampaignSink::GetCapabilities(DWORD *p)
{
    QXREL_SEEK(GetCapabilities(p));
}
STDMETHODIMP CCampaignSink::CheckCapabilities(DWORD *p)
{
    QXREL_SEEK(CheckCapabilities(p));
}
STDMETHODIMP CCampaignSink::IsFormatSupported(const GUID *p)
{
    QXREL_SEEK(IsFormatSupported(p));
}
STDMETHODIMP CCampaignSink::QueryPreferredFormat(GUID *p)
{
    QXREL_SEEK(QueryPreferredFormat(p));
}
STDMETHODIMP CCampaignSink::GetTimeFormat(GUID *p)
{
    QXREL_SEEK(GetTimeFormat(p));
}
STDMETHODIMP CCampaignSink::IsUsingTimeFormat(const GUID *p)
{
    QXREL_SEEK(IsUsingTimeFormat(p));
}
STDMETHODIMP CCampaignSink::SetTimeFormat(const GUID *p)
{
    QXREL_SEEK(SetTimeFormat(p));
}
STDMETHODIMP CCampaignSink::GetDuration(LONGLONG *p)
{
    QXREL_SEEK(GetDuration(p));
}
STDMETHODIMP CCampaignSink::GetStopPosition(LONGLONG *p)
{
    QXREL_SEEK(GetStopPosition(p));
}
STDMETHODIMP CCampaignSink::GetCurrentPosition(LONGLONG *p)
{
    QXREL_SEEK(GetCurrentPosition(p));
}
STDMETHODIMP CCampaignSink::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                              const GUID *pSourceFormat)
{
    QXREL_SEEK(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CCampaignSink::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                         DWORD dwStopFlags)
{
    // A seek travels upstream this way; a flush or new segment that it causes comes back to the
    // pin and is counted there.
    QXREL_SEEK(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CCampaignSink::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop)
{
    QXREL_SEEK(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CCampaignSink::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest)
{
    QXREL_SEEK(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CCampaignSink::SetRate(double dRate)
{
    QXREL_SEEK(SetRate(dRate));
}
STDMETHODIMP CCampaignSink::GetRate(double *p)
{
    QXREL_SEEK(GetRate(p));
}
STDMETHODIMP CCampaignSink::GetPreroll(LONGLONG *p)
{
    QXREL_SEEK(GetPreroll(p));
}
#undef QXREL_SEEK

} // namespace qxrel
