// A push source filter for tests, on the push-source base: one output pin
// (CTestSourcePin) that offers the types it is given, sends samples with any
// times, flags, media times, attached types, stream ids and lengths from the
// caller's thread, answers IMediaSeeking with a known duration and records
// the quality messages that reach it.
#pragma once

#include <memory>
#include <vector>

#include "SampleTiming.h"
#include "TestSourcePin.h"

namespace qxtest
{

struct SampleDesc : SampleTiming
{
    // A media type attached to the sample.
    std::shared_ptr<CMediaType> pAttachedType;
    // Bytes put at the start of the buffer; the rest is filled with bFill.
    std::vector<BYTE> data;
    BYTE bFill = 0;
    // Valid length; -1 for the whole buffer.
    LONG nActual = -1;
};

// A frame-long sample k with start k × 400000 and the given fill byte.
SampleDesc FrameSample(int k, BYTE bFill = 0);

class CTestSource : public CPushSource
{
  public:
    // With one reference.
    static CTestSource *Create(const SourceOptions &options);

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

  protected:
    CTestSource(const char *pName, const SourceOptions &options);
    ~CTestSource() override;

    CTestSourcePin *TestPin() { return m_pPin; }

  private:
    CTestSourcePin *m_pPin; // owned by the base
};

} // namespace qxtest
