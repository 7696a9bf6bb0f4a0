// The sink of the campaigns: one input pin whose allocator hands out guarded
// buffers, so that every output frame the filter writes ends at a no-access
// page. It records each sample it gets (times, flags, length, bytes or a
// summary of them) and each stream event, accepts connections while the
// graph runs (as a dynamic renderer does), can fail or hold Receive, and
// passes seeking upstream so that the graph manager can seek through it.
#pragma once

#include <BaseClasses.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <SampleRecord.h>

#include "GuardedAllocator.h"
#include "Rng.h"

namespace qxrel
{

struct OutputRecord : qxtest::SampleRecord
{
    LONG lActual = 0;
    LONG cbSize = 0;
    bool bUniform = true; // every byte of the valid data is the first one
    BYTE bFirst = 0;
    std::vector<BYTE> data;    // the valid data, when the sink keeps data
    HRESULT hrReturned = S_OK; // what Receive answered
};

struct SinkBehaviour
{
    // QueryAccept on a connected pin takes only the connection's own bitmap
    // header; otherwise any video type.
    bool bStrictQueryAccept = true;
    bool bKeepData = true;
    // The allocator's samples offer IMediaSample only (fixed when the sink is made).
    bool bHideSample2 = false;
    unsigned nFailPercent = 0; // Receive answers hrFail (after recording)
    HRESULT hrFail = E_FAIL;
    unsigned nHoldPercent = 0; // Receive waits nHoldMs (a flush or stop ends it)
    DWORD nHoldMs = 0;
    uint64_t seed = 1;
};

class CCampaignSinkPin;

// The sink's objects live in pages of their own that go away with them, so
// that a call on a released sink faults instead of passing unnoticed.
struct CPageObject
{
    static void *operator new(size_t cb);
    static void operator delete(void *p);
};

class CCampaignSink
    : public CBaseFilter
    , public IMediaSeeking
    , public CPageObject
{
  public:
    using CPageObject::operator new;
    using CPageObject::operator delete;
    // With one reference.
    static CCampaignSink *Create(const SinkBehaviour &behaviour = {});

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;
    IPin *Pin();
    IBaseFilter *Filter() { return this; }

    void SetBehaviour(const SinkBehaviour &behaviour);
    CGuardedAllocator *Allocator();
    // The allocator the upstream pin chose (NotifyAllocator), a reference added.
    IMemAllocator *NotifiedAllocator();

    std::vector<OutputRecord> TakeRecords();
    size_t RecordCount();
    size_t ReceiveCalls();
    size_t EndOfStreamCount();
    size_t BeginFlushCount();
    size_t EndFlushCount();
    size_t NewSegmentCount();
    // Samples refused because they came while stopped or flushing.
    size_t RefusedCount();
    // Waits until a Receive holds (nHoldPercent); false on timeout.
    bool WaitUntilHolding(DWORD dwMilliseconds);
    // Ends every hold now and until SetBehaviour.
    void ReleaseHolds();

    // IMediaSeeking: passed to the upstream pin.
    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override;

  private:
    explicit CCampaignSink(const SinkBehaviour &behaviour);
    ~CCampaignSink() override;
    HRESULT UpstreamSeeking(IMediaSeeking **ppSeeking);

    CCritSec m_csFilter;
    std::unique_ptr<CCampaignSinkPin> m_pPin;
};

} // namespace qxrel
