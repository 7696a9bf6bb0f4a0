// A push source filter for tests: one output pin that offers the types it is
// given, sends samples with any times, flags, media times, attached types,
// stream ids and lengths, answers IMediaSeeking with a known duration and
// records the quality messages that reach it.
#pragma once

#include <BaseClasses.h>

#include <memory>
#include <vector>

#include "RecordingAllocator.h"

namespace qxtest
{

struct SampleDesc
{
    bool bTime = true;
    REFERENCE_TIME tStart = 0;
    bool bStop = true;
    REFERENCE_TIME tStop = 400000;
    bool bSyncPoint = true;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    bool bMediaTime = false;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    // A media type attached to the sample.
    std::shared_ptr<CMediaType> pAttachedType;
    DWORD dwStreamId = AM_STREAM_MEDIA;
    DWORD dwTypeSpecificFlags = 0;
    // Bytes put at the start of the buffer; the rest is filled with bFill.
    std::vector<BYTE> data;
    BYTE bFill = 0;
    // Valid length; -1 for the whole buffer.
    LONG nActual = -1;
};

// A frame-long sample k with start k × 400000 and the given fill byte.
SampleDesc FrameSample(int k, BYTE bFill = 0);

struct SourceOptions
{
    std::vector<CMediaType> types;
    long cBuffers = 2;
    // 0: the connected type's sample size.
    long cbBuffer = 0;
    // Use an allocator of our own (recording, optionally without IMediaSample2)
    // instead of the downstream pin's.
    bool bOwnAllocator = false;
    bool bHideSample2 = false;
    // Seeking: duration in 100 ns units; a frame is 400000 units.
    LONGLONG tDuration = 8000000;
    DWORD dwCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                           AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                           AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;
    // When set, DecideBufferSize fails with it.
    HRESULT hrDecideBufferSize = S_OK;
    // The answer to quality messages.
    HRESULT hrQuality = S_OK;
};

struct QualityRecord
{
    IBaseFilter *pSender;
    Quality q;
};

class CTestSourcePin;

class CTestSource : public CBaseFilter
{
  public:
    // With one reference.
    static CTestSource *Create(const SourceOptions &options);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;

    IPin *Pin();
    IBaseFilter *Filter() { return this; }

    // Gets a buffer, fills it as described and delivers it; the result is
    // the downstream Receive (or the failure before it).
    HRESULT Send(const SampleDesc &desc);
    HRESULT SendEndOfStream();
    HRESULT SendNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    HRESULT SendBeginFlush();
    HRESULT SendEndFlush();

    std::vector<QualityRecord> QualityMessages();
    // The own allocator when bOwnAllocator (no reference added), else null.
    CRecordingAllocator *OwnAllocator();
    // The last SetPositions the pin was given.
    LONGLONG LastSeekPosition();

  private:
    explicit CTestSource(const SourceOptions &options);
    ~CTestSource() override;

    CCritSec m_csFilter;
    std::unique_ptr<CTestSourcePin> m_pPin;
};

} // namespace qxtest
