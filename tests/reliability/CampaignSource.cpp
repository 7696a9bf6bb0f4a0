/*
 * Drives the tested filter from upstream: each sample is built from a plan in a new guarded buffer
 * and passed straight to the peer's Receive. A campaign calls Send itself, or StartPushing runs a
 * thread whose loop makes its own plans and goes through the same Send. A position set on the pin
 * comes back to the filter as OnSeek, which flushes, moves the frame counters and opens a new
 * segment. The push thread and a seek share those counters under m_csPush, while the running
 * totals use interlocked calls so that they can be read without the lock.
 */
#include "CampaignSource.h"

#include <algorithm>
#include <cstring>

namespace qxrel
{

class CCampaignSourcePin
    : public CBaseOutputPin
    , public IMediaSeeking
{
  public:
    CCampaignSourcePin(CCampaignSource *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBaseOutputPin("campaign source pin", pFilter, pLock, phr, L"Out")
        , m_pSource(pFilter)
    {
    }
    ~CCampaignSourcePin() override
    {
        // Gives up the reference kept since the first DecideAllocator. It is null when no
        // connection got that far.
        if (m_pOwnAllocator)
            m_pOwnAllocator->Release();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // A fully given type goes to the peer as it is: its format block is the
    // caller's, guard page and all. Anything else is negotiated as usual.
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override
    {
        if (!pReceivePin)
            return E_POINTER;
        // With a type only partly given, the base class looks for a match among the peer's types
        // and those GetMediaType offers.
        if (!pmt || pmt->majortype == GUID_NULL || pmt->subtype == GUID_NULL || pmt->formattype == GUID_NULL)
            return CBaseOutputPin::Connect(pReceivePin, pmt);
        CAutoLock lock(m_pLock);
        if (m_Connected)
            return VFW_E_ALREADY_CONNECTED;
        // The base CheckConnect obtains the peer's IMemInputPin, which Peer() later returns, so
        // every failure from here on ends in BreakConnect to let it go.
        HRESULT hr = CheckConnect(pReceivePin);
        if (FAILED(hr))
        {
            BreakConnect();
            return hr;
        }
        // The pin must look connected before ReceiveConnection, because the peer may ask it for
        // its type or partner during that call. m_mt holds a copy, while the peer is handed pmt
        // itself.
        m_mt.Set(*pmt);
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
        if (SUCCEEDED(hr))
        {
            // CompleteConnect settles the allocator through DecideAllocator. If that fails the
            // peer has already accepted, so it has to be told to disconnect as well.
            hr = CompleteConnect(pReceivePin);
            if (FAILED(hr))
                pReceivePin->Disconnect();
        }
        if (FAILED(hr))
        {
            // Undoes the early bookkeeping, so that a later Connect does not find the pin already
            // connected.
            m_Connected->Release();
            m_Connected = nullptr;
            m_mt.InitMediaType();
            BreakConnect();
        }
        return hr;
    }

    // Accepts everything, so that the peer alone decides which types are refused.
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override
    {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (static_cast<size_t>(iPosition) >= m_offered.size())
            return VFW_S_NO_MORE_ITEMS;
        // Set makes a copy, format block included, so on this path the peer does not see the
        // guarded block.
        return pmt->Set(*m_offered[static_cast<size_t>(iPosition)].Get());
    }
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override
    {
        // Never used for samples: the least it can be.
        pProp->cBuffers = 1;
        pProp->cbBuffer = 1;
        pProp->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProp, &actual);
    }
    // The peer is told of a guarded allocator; samples never come from it
    // (each Send makes its own), but the peer decommits it when it stops.
    HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) override
    {
        // Made once and kept for later connections. The peer is not asked for an allocator of its
        // own, as the base class would do.
        if (!m_pOwnAllocator)
            m_pOwnAllocator = CGuardedAllocator::Create();
        ALLOCATOR_PROPERTIES props = {};
        HRESULT hr = DecideBufferSize(m_pOwnAllocator, &props);
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(m_pOwnAllocator, FALSE);
        if (FAILED(hr))
            return hr;
        *ppAlloc = m_pOwnAllocator;
        (*ppAlloc)->AddRef();
        // The reference just added belongs to the base class, which releases it when the
        // connection breaks. The one in m_pOwnAllocator is separate and lasts until the
        // destructor.
        return S_OK;
    }

    // Quality messages are accepted and dropped, so a late renderer cannot change what is sent.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

    // IMediaSeeking over an endless stream in media time; a new position
    // makes the source flush and start a segment there.
    STDMETHODIMP GetCapabilities(DWORD *p) override { return p ? (*p = kCaps, S_OK) : E_POINTER; }
    STDMETHODIMP CheckCapabilities(DWORD *p) override
    {
        if (!p)
            return E_POINTER;
        const DWORD wanted = *p;
        *p &= kCaps;
        // Asking for absolute seeking plus backward playback leaves only the absolute bit in *p
        // and gives S_FALSE. Nothing in common gives E_FAIL, and asking for 0 gives S_OK because 0
        // equals 0.
        return *p == wanted ? S_OK : (*p ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override
    {
        return pFormat ? (*pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE) : E_POINTER;
    }
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override
    {
        return pFormat ? (*pFormat = TIME_FORMAT_MEDIA_TIME, S_OK) : E_POINTER;
    }
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override
    {
        return pFormat ? (*pFormat = TIME_FORMAT_MEDIA_TIME, S_OK) : E_POINTER;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override
    {
        return pFormat ? (*pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE) : E_POINTER;
    }
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override
    {
        return pFormat ? (*pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG) : E_POINTER;
    }
    STDMETHODIMP GetDuration(LONGLONG *p) override { return p ? (*p = kDuration, S_OK) : E_POINTER; }
    STDMETHODIMP GetStopPosition(LONGLONG *p) override { return p ? (*p = kDuration, S_OK) : E_POINTER; }
    STDMETHODIMP GetCurrentPosition(LONGLONG *p) override { return p ? (*p = m_tCurrent, S_OK) : E_POINTER; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *, LONGLONG Source, const GUID *) override
    {
        // Media time is the one format in use, so the value is handed back unchanged and the
        // format arguments are not looked at.
        return pTarget ? (*pTarget = Source, S_OK) : E_POINTER;
    }
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *, DWORD) override
    {
        // The mask strips modifier flags, so an absolute position combined with them still counts.
        // Other positioning modes and the stop position change nothing.
        if (pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        {
            // Set only here: the value is the last position sought and does not advance as frames
            // go out.
            m_tCurrent = *pCurrent;
            m_pSource->OnSeek(*pCurrent);
        }
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override
    {
        if (pCurrent)
            *pCurrent = m_tCurrent;
        if (pStop)
            *pStop = kDuration;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override
    {
        if (pEarliest)
            *pEarliest = 0;
        if (pLatest)
            *pLatest = kDuration;
        return S_OK;
    }
    STDMETHODIMP SetRate(double dRate) override { return dRate > 0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double *p) override { return p ? (*p = 1.0, S_OK) : E_POINTER; }
    STDMETHODIMP GetPreroll(LONGLONG *p) override { return p ? (*p = 0, S_OK) : E_POINTER; }

    IMemInputPin *Peer() { return m_pInputPin; }

    std::vector<CGuardedMediaType> m_offered;

  private:
    static constexpr DWORD kCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                                   AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    // One hour in units of 100 ns: 3600 × 10,000,000 = 36,000,000,000, which needs 64 bits.
    static constexpr LONGLONG kDuration = 3600LL * 10000000LL;
    CCampaignSource *m_pSource;
    CGuardedAllocator *m_pOwnAllocator = nullptr;
    volatile LONGLONG m_tCurrent = 0;
};

CCampaignSource *CCampaignSource::Create()
{
    // A base class object starts with a count of zero, so this AddRef makes the one reference the
    // caller gets and must release.
    auto *p = new CCampaignSource();
    p->NonDelegatingAddRef();
    return p;
}

CCampaignSource::CCampaignSource()
    : CBaseFilter("campaign source", nullptr, &m_csFilter, GUID_NULL)
{
    InitializeCriticalSection(&m_csPush);
    HRESULT hr = S_OK;
    m_pPin.reset(new CCampaignSourcePin(this, &m_csFilter, &hr));
}

CCampaignSource::~CCampaignSource()
{
    // The thread uses both the pin and m_csPush, so it has to end before either is destroyed.
    StopPushing();
    m_pPin.reset();
    DeleteCriticalSection(&m_csPush);
}

CBasePin *CCampaignSource::GetPin(int n)
{
    return n == 0 ? m_pPin.get() : nullptr;
}

IPin *CCampaignSource::Pin()
{
    return static_cast<IPin *>(m_pPin.get());
}

void CCampaignSource::SetOfferedTypes(const std::vector<CGuardedMediaType> &types)
{
    // Read by GetMediaType without a lock, so set the types before connecting.
    m_pPin->m_offered = types;
}

HRESULT CCampaignSource::Send(const SamplePlan &plan, IMediaSample **ppSent)
{
    // Cleared first, so that an early failure leaves the caller with null and nothing to release.
    if (ppSent)
        *ppSent = nullptr;
    IMemInputPin *pPeer = m_pPin->Peer();
    if (!pPeer || !m_pPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    CGuardedSample *pSample = CGuardedSample::Create(plan.cbBuffer, nullptr, plan.bHideSample2);
    if (!pSample)
        return E_OUTOFMEMORY;
    BYTE *p = pSample->Data();
    // Data longer than the buffer is cut off. With cbBuffer 100 and cbData 40, 40 bytes are copied
    // and the other 60 get bFill.
    const size_t cbCopy = std::min(plan.cbData, plan.cbBuffer);
    // pData may be null when there is nothing to copy, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (cbCopy)
        std::memcpy(p, plan.pData, cbCopy);
    if (plan.cbBuffer > cbCopy)
        std::memset(p + cbCopy, plan.bFill, plan.cbBuffer - cbCopy);
    // lActual is independent of cbBuffer and cbData, so a plan can ask for a length that does not
    // match its buffer.
    pSample->SetActualDataLength(plan.lActual);
    REFERENCE_TIME tStart = plan.tStart, tStop = plan.tStop;
    // A stop time without a start time is not sent: bStop counts only when bTime is set.
    pSample->SetTime(plan.bTime ? &tStart : nullptr, plan.bTime && plan.bStop ? &tStop : nullptr);
    pSample->SetSyncPoint(plan.bSyncPoint);
    pSample->SetDiscontinuity(plan.bDiscontinuity);
    pSample->SetPreroll(plan.bPreroll);
    if (plan.bMediaTime)
    {
        LONGLONG a = plan.tMediaStart, b = plan.tMediaStop;
        pSample->SetMediaTime(&a, &b);
    }
    if (plan.pAttachedType)
        pSample->SetMediaType(const_cast<AM_MEDIA_TYPE *>(plan.pAttachedType));
    pSample->SetStreamId(plan.dwStreamId);
    pSample->SetTypeSpecificFlags(plan.dwTypeSpecificFlags);
    // Runs on the caller's thread and lasts as long as the peer keeps the call.
    const HRESULT hr = pPeer->Receive(pSample);
    // The sample is handed over even when Receive failed, so a caller that passes ppSent must
    // release it whatever the result.
    if (ppSent)
        *ppSent = pSample;
    else
        pSample->Release();
    return hr;
}

HRESULT CCampaignSource::SendEndOfStream()
{
    return m_pPin->DeliverEndOfStream();
}

HRESULT CCampaignSource::SendNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pPin->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CCampaignSource::SendBeginFlush()
{
    return m_pPin->DeliverBeginFlush();
}

HRESULT CCampaignSource::SendEndFlush()
{
    return m_pPin->DeliverEndFlush();
}

void CCampaignSource::StartPushing(const PushOptions &options)
{
    // The fields below are written without the lock, which is sound only once an earlier thread
    // has ended. The totals are not reset here; they count over the filter's lifetime.
    StopPushing();
    m_push = options;
    m_nFrame = 0;
    m_nSinceStart = 0;
    m_bEndSent = false;
    m_bStopPush = 0;
    // Sent before the thread exists, so the segment reaches the peer ahead of the first frame.
    m_pPin->DeliverNewSegment(0, MAXLONGLONG, 1.0);
    m_hPushThread = CreateThread(nullptr, 0, PushThread, this, 0, nullptr);
}

void CCampaignSource::StopPushing()
{
    if (!m_hPushThread)
        return;
    // The flag is looked at only between frames, so the wait lasts until a Send in progress
    // returns. A peer that blocks in Receive must be released by something else.
    InterlockedExchange(&m_bStopPush, 1);
    WaitForSingleObject(m_hPushThread, INFINITE);
    CloseHandle(m_hPushThread);
    m_hPushThread = nullptr;
}

uint64_t CCampaignSource::FramesPushed()
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    return static_cast<uint64_t>(InterlockedCompareExchange(&m_nPushed, 0, 0));
}

uint64_t CCampaignSource::EndsOfStreamSent()
{
    return static_cast<uint64_t>(InterlockedCompareExchange(&m_nEnds, 0, 0));
}

uint64_t CCampaignSource::Seeks()
{
    return static_cast<uint64_t>(InterlockedCompareExchange(&m_nSeeks, 0, 0));
}

DWORD WINAPI CCampaignSource::PushThread(void *pContext)
{
    static_cast<CCampaignSource *>(pContext)->PushLoop();
    return 0;
}

void CCampaignSource::PushLoop()
{
    // One buffer serves all frames, because Send copies it into the sample before delivery.
    std::vector<BYTE> frame(m_push.cbFrame);
    while (!InterlockedCompareExchange(&m_bStopPush, 0, 0))
    {
        EnterCriticalSection(&m_csPush);
        HRESULT hr = S_OK;
        bool bIdle = false;
        // With nFramesBeforeEnd 3, frames go out until m_nSinceStart is 3. The next pass sends the
        // end of stream once, and later passes idle until a seek sets the count back to 0.
        if (m_push.nFramesBeforeEnd && m_nSinceStart >= m_push.nFramesBeforeEnd)
        {
            if (!m_bEndSent)
            {
                m_bEndSent = true;
                m_pPin->DeliverEndOfStream();
                InterlockedIncrement(&m_nEnds);
            }
            bIdle = true;
        }
        else
        {
            // The content follows from the index, so a receiver can tell which frame it got: for
            // frame 7, 7 × 37 + 11 = 270, and 270 mod 256 = 14.
            std::fill(frame.begin(), frame.end(), PushedFrameByte(m_nFrame));
            SamplePlan plan;
            plan.cbBuffer = frame.size();
            plan.lActual = static_cast<LONG>(frame.size());
            plan.pData = frame.data();
            plan.cbData = frame.size();
            plan.tStart = static_cast<REFERENCE_TIME>(m_nFrame) * m_push.tFrame;
            plan.tStop = plan.tStart + m_push.tFrame;
            // The count advances only on S_OK, so a first frame that is refused still carries the
            // flag when it is sent again.
            plan.bDiscontinuity = m_nSinceStart == 0;
            hr = Send(plan);
            // Any other result, S_FALSE included, leaves the index alone, and the same frame is
            // tried again instead of leaving a gap.
            if (hr == S_OK)
            {
                ++m_nFrame;
                ++m_nSinceStart;
                InterlockedIncrement(&m_nPushed);
            }
        }
        // Released before the sleep, so that a waiting seek can get the lock.
        LeaveCriticalSection(&m_csPush);
        // Refused while stopped, flushing or unconnected: try again shortly.
        if (bIdle || hr != S_OK)
            Sleep(1);
    }
}

void CCampaignSource::OnSeek(LONGLONG tPosition)
{
    // A streaming thread blocked downstream is released by the flush; only
    // then can the push lock be had.
    m_pPin->DeliverBeginFlush();
    EnterCriticalSection(&m_csPush);
    // Ending the flush, moving the counters and sending the segment all happen under the lock, so
    // the thread cannot slip in a frame from the old position.
    m_pPin->DeliverEndFlush();
    // Rounds down to a whole frame: with tFrame 400000, position 1000000 gives frame 2, whose time
    // 800000 lies before the segment start. A tFrame of 0 starts at frame 0 rather than dividing
    // by zero.
    m_nFrame = m_push.tFrame ? static_cast<uint64_t>(tPosition / m_push.tFrame) : 0;
    m_nSinceStart = 0;
    m_bEndSent = false;
    m_pPin->DeliverNewSegment(tPosition, MAXLONGLONG, 1.0);
    InterlockedIncrement(&m_nSeeks);
    LeaveCriticalSection(&m_csPush);
}

} // namespace qxrel
