/*
 * Sends hand-built samples to the connected input pin and, on request, streams frames from a push
 * thread. Both ways end in the same routine, which builds a fresh guarded sample from a plan and
 * hands it to the peer's Receive. The push thread holds m_csPush around each delivery; a seek
 * begins its flush before it takes that lock, then resets the frame counters and announces the new
 * segment under it. Starting a push ends an earlier one first, because the options and counters
 * are rewritten without the lock.
 */
#include "CampaignSource.h"

#include <algorithm>
#include <cstring>

namespace qxrel
{

// An endless stream in media time, seeking; one least buffer of a guarded
// allocator (samples never come from it: each Send makes its own, but the
// peer decommits it when it stops).
qxtest::SourceOptions CCampaignSource::Options(CCampaignSource *pSource)
{
    qxtest::SourceOptions options;
    options.cBuffers = 1;
    options.cbBuffer = 1;
    options.makeAllocator = [] { return static_cast<IMemAllocator *>(CGuardedAllocator::Create()); };
    options.bExactConnect = true;
    options.tDuration = 3600LL * 10000000LL;
    options.bFrameFormat = false;
    options.bFixedStop = true;
    options.onSeek = [pSource](LONGLONG tPosition) { pSource->OnSeek(tPosition); };
    return options;
}

CCampaignSource *CCampaignSource::Create()
{
    auto *p = new CCampaignSource();
    p->NonDelegatingAddRef();
    return p;
}

// Options(this) runs before the members of this class exist, so it may only store the pointer; the
// seek callback uses it later.
CCampaignSource::CCampaignSource()
    : qxtest::CTestSource("campaign source", Options(this))
{
    InitializeCriticalSection(&m_csPush);
}

CCampaignSource::~CCampaignSource()
{
    // The push thread runs this class's override and uses its lock and counters, so it has to end
    // before they go.
    StopPushing();
    DeleteCriticalSection(&m_csPush);
}

HRESULT CCampaignSource::Send(const SamplePlan &plan, IMediaSample **ppSent)
{
    if (ppSent)
        *ppSent = nullptr;
    IMemInputPin *pPeer = TestPin()->InputPin();
    if (!pPeer || !TestPin()->IsConnected())
        return VFW_E_NOT_CONNECTED;
    CGuardedSample *pSample = CGuardedSample::Create(plan.cbBuffer, nullptr, plan.bHideSample2);
    if (!pSample)
        return E_OUTOFMEMORY;
    BYTE *p = pSample->Data();
    // With cbBuffer 64, cbData 10 copies 10 bytes and leaves 54 for bFill; cbData 100 is cut to 64
    // and nothing is filled.
    const size_t cbCopy = std::min(plan.cbData, plan.cbBuffer);
    if (cbCopy)
        std::memcpy(p, plan.pData, cbCopy);
    if (plan.cbBuffer > cbCopy)
        std::memset(p + cbCopy, plan.bFill, plan.cbBuffer - cbCopy);
    pSample->SetActualDataLength(plan.lActual);
    qxtest::ApplySampleTiming(pSample, plan);
    if (plan.pAttachedType)
        pSample->SetMediaType(const_cast<AM_MEDIA_TYPE *>(plan.pAttachedType));
    pSample->SetStreamId(plan.dwStreamId);
    pSample->SetTypeSpecificFlags(plan.dwTypeSpecificFlags);
    const HRESULT hr = pPeer->Receive(pSample);
    // The creation reference passes to the caller even when Receive failed.
    if (ppSent)
        *ppSent = pSample;
    else
        pSample->Release();
    return hr;
}

void CCampaignSource::StartPushing(const PushOptions &options)
{
    StopPushing();
    m_push = options;
    m_nFrame = 0;
    m_nSinceStart = 0;
    m_bEndSent = false;
    // Sent before the push thread starts, so that the segment precedes its first sample.
    Output()->DeliverNewSegment(0, MAXLONGLONG, 1.0);
    CPushSource::StartPushing();
}

void CCampaignSource::StopPushing()
{
    StopStreaming();
}

uint64_t CCampaignSource::FramesPushed()
{
    // Exchanging 0 for 0 changes nothing, which makes this an atomic read.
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

void CCampaignSource::PushFrames()
{
    std::vector<BYTE> frame(m_push.cbFrame);
    while (!StopRequested())
    {
        EnterCriticalSection(&m_csPush);
        HRESULT hr = S_OK;
        bool bIdle = false;
        // With nFramesBeforeEnd 3, the counts 0, 1 and 2 each send a frame; at 3 one end of stream
        // goes out, then the thread idles until a seek or restart resets the count.
        if (m_push.nFramesBeforeEnd && m_nSinceStart >= m_push.nFramesBeforeEnd)
        {
            if (!m_bEndSent)
            {
                m_bEndSent = true;
                Output()->DeliverEndOfStream();
                InterlockedIncrement(&m_nEnds);
            }
            bIdle = true;
        }
        else
        {
            std::fill(frame.begin(), frame.end(), PushedFrameByte(m_nFrame));
            SamplePlan plan;
            plan.cbBuffer = frame.size();
            plan.lActual = static_cast<LONG>(frame.size());
            plan.pData = frame.data();
            plan.cbData = frame.size();
            plan.tStart = static_cast<REFERENCE_TIME>(m_nFrame) * m_push.tFrame;
            plan.tStop = plan.tStart + m_push.tFrame;
            plan.bDiscontinuity = m_nSinceStart == 0;
            hr = Send(plan);
            // Only S_OK advances the counters, so a refused frame is tried again with the same
            // bytes and times, and a refused first frame keeps its discontinuity flag.
            if (hr == S_OK)
            {
                ++m_nFrame;
                ++m_nSinceStart;
                InterlockedIncrement(&m_nPushed);
            }
        }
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
    Output()->DeliverBeginFlush();
    EnterCriticalSection(&m_csPush);
    Output()->DeliverEndFlush();
    // Rounds down to a whole frame: position 1000000 with tFrame 400000 gives frame 2.
    m_nFrame = m_push.tFrame ? static_cast<uint64_t>(tPosition / m_push.tFrame) : 0;
    m_nSinceStart = 0;
    m_bEndSent = false;
    Output()->DeliverNewSegment(tPosition, MAXLONGLONG, 1.0);
    InterlockedIncrement(&m_nSeeks);
    LeaveCriticalSection(&m_csPush);
}

} // namespace qxrel
