// A capture sink for tests: one input pin that records every sample (times,
// flags, media times, data), every stream event and its own allocator
// requests; it can block inside Receive, hold on to the samples it gets, and
// send quality messages upstream.
#pragma once

#include <BaseClasses.h>

#include <memory>
#include <vector>

#include "RecordingAllocator.h"
#include "SampleRecord.h"

namespace qxtest
{

struct ReceivedSample : SampleRecord
{
    DWORD dwSampleFlags = 0;
    LONG nActual = 0;
    std::vector<BYTE> data;
};

struct SegmentRecord
{
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double dRate;
};

struct SinkOptions
{
    enum class Allocator
    {
        Default,   // the runtime's memory allocator
        None,      // VFW_E_NO_ALLOCATOR, like renderers that have none
        Recording, // a recording allocator (optionally without IMediaSample2)
    };
    Allocator allocator = Allocator::Default;
    bool bHideSample2 = false;
    bool bRequirements = false;
    ALLOCATOR_PROPERTIES requirements = {};
    // Types proposed by EnumMediaTypes; bFailEnumMediaTypes makes it fail.
    std::vector<CMediaType> offered;
    bool bFailEnumMediaTypes = false;
    // Accepted types: empty means any.
    std::vector<CMediaType> accepted;
    HRESULT hrReceive = S_OK;
};

class CTestSinkPin;

class CTestSink : public CBaseFilter
{
  public:
    // With one reference.
    static CTestSink *Create(const SinkOptions &options = {});

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;
    IPin *Pin();
    IBaseFilter *Filter() { return this; }

    std::vector<ReceivedSample> Samples();
    size_t SampleCount();
    // Calls of Receive, including those the pin refused.
    size_t ReceiveCalls();
    size_t EndOfStreamCount();
    size_t BeginFlushCount();
    size_t EndFlushCount();
    std::vector<SegmentRecord> Segments();

    // While set, Receive waits (after recording the sample) until it is
    // cleared, the pin flushes or the filter stops.
    void SetBlockReceive(bool bBlock);
    // Waits until a Receive is waiting inside; false on timeout.
    bool WaitUntilBlocked(DWORD dwMilliseconds);
    // While set, every received sample is kept (a reference held) until
    // ReleaseHeld, a flush or a stop.
    void SetHoldSamples(bool bHold);
    void ReleaseHeld();

    // Sends a quality message to the upstream pin; its answer.
    HRESULT SendQuality(const Quality &q);

    CRecordingAllocator *RecordingAllocator();
    // What Receive answers from now on (after recording the sample).
    void SetReceiveResult(HRESULT hr);

  private:
    explicit CTestSink(const SinkOptions &options);
    ~CTestSink() override;

    CCritSec m_csFilter;
    std::unique_ptr<CTestSinkPin> m_pPin;
};

} // namespace qxtest
