// The source of the campaigns: the tests' source double (TestSource.h) with
// the campaigns' options. Its pin connects with exactly the type it is given
// (the caller's format block, guard page and all, reaches the peer's
// ReceiveConnection) and tells the peer of a guarded allocator; it sends
// samples with any buffer size, length, times, flags, attached type and
// stream id, each in a fresh guarded buffer. For the storms it can also push
// frames from the base's push thread, flushing and starting a new segment
// when it is sought, as a file source does.
#pragma once

#include <cstdint>
#include <vector>

#include <SampleTiming.h>
#include <TestSource.h>

#include "GuardedAllocator.h"
#include "GuardedMemory.h"

namespace qxrel
{

// What the campaign source puts into one sample it sends.
struct SamplePlan : qxtest::SampleTiming
{
    SamplePlan() { tStop = 0; }

    size_t cbBuffer = 0;
    LONG lActual = 0;
    const BYTE *pData = nullptr; // copied to the start of the buffer
    size_t cbData = 0;
    BYTE bFill = 0; // the rest of the buffer
    const AM_MEDIA_TYPE *pAttachedType = nullptr;
    bool bHideSample2 = false;
};

struct PushOptions
{
    size_t cbFrame = 0;
    // End of stream after this many frames since the last start or seek; 0: never.
    uint64_t nFramesBeforeEnd = 0;
    // Times of frame k: k × tFrame.
    REFERENCE_TIME tFrame = 400000;
};

class CCampaignSource : public qxtest::CTestSource
{
  public:
    // With one reference.
    static CCampaignSource *Create();

    // The peer's Receive result, or the failure before it (E_OUTOFMEMORY when
    // no guarded buffer could be had, VFW_E_NOT_CONNECTED). *ppSent, when
    // given, gets the sample (a reference added) for identity checks.
    HRESULT Send(const SamplePlan &plan, IMediaSample **ppSent = nullptr);

    // The push thread: frame k filled with the byte (k × 37 + 11) mod 256.
    void StartPushing(const PushOptions &options);
    void StopPushing();
    uint64_t FramesPushed();
    uint64_t EndsOfStreamSent();
    uint64_t Seeks();
    static BYTE PushedFrameByte(uint64_t k) { return static_cast<BYTE>((k * 37 + 11) & 0xFF); }

  private:
    CCampaignSource();
    ~CCampaignSource() override;
    static qxtest::SourceOptions Options(CCampaignSource *pSource);
    void OnSeek(LONGLONG tPosition);
    // The push thread: frames until asked to stop, whatever the state.
    void PushFrames() override;

    // Held by the push thread around each delivery, and by a seek while it
    // flushes: the classic handshake that keeps a seek from racing a sample.
    CRITICAL_SECTION m_csPush;
    PushOptions m_push;
    uint64_t m_nFrame = 0;      // next frame index
    uint64_t m_nSinceStart = 0; // frames since the last start or seek
    bool m_bEndSent = false;
    volatile LONG m_nPushed = 0;
    volatile LONG m_nEnds = 0;
    volatile LONG m_nSeeks = 0;
};

} // namespace qxrel
