// An allocator whose samples are guarded samples (a fresh no-access-bounded
// buffer for every GetBuffer, freed when the sample comes back, so a late
// touch faults too). It records every request and can misbehave on purpose:
// fail or shrink what it grants, fail its commit, fail GetBuffer, hand out
// buffers shorter than agreed, or keep the caller waiting.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "GuardedSample.h"
#include "Rng.h"

namespace qxrel
{

struct BufferRequest
{
    DWORD dwFlags = 0;
    bool bStart = false;
    bool bStop = false;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    enum Outcome
    {
        Given,
        Failed, // GetBuffer answered the fault's error
        Short,  // a buffer shorter than agreed was handed out
        Refused // not committed, or no buffer free with AM_GBF_NOWAIT
    } outcome = Given;
};

struct AllocatorFaults
{
    HRESULT hrSetProperties = S_OK; // SetProperties fails with it
    LONG cbGrantShort = 0;          // SetProperties grants this many bytes less
    HRESULT hrCommit = S_OK;        // Commit fails with it
    unsigned nFailPercent = 0;      // GetBuffer fails with hrGetBuffer
    HRESULT hrGetBuffer = E_FAIL;
    unsigned nShortPercent = 0; // GetBuffer hands out a buffer shorter than agreed
    unsigned nSlowPercent = 0;  // GetBuffer waits nSlowMs first (Decommit ends the wait)
    DWORD nSlowMs = 0;
    uint64_t seed = 1;
};

class CGuardedAllocator
    : public IMemAllocator
    , private ISampleOwner
{
  public:
    // With one reference.
    static CGuardedAllocator *Create(bool bHideSample2 = false);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

    void SetFaults(const AllocatorFaults &faults);
    // Buffers larger than this are never committed (a frame the test will
    // not stream); SetProperties still grants them.
    void SetCommitLimit(LONG cbLimit) { m_cbCommitLimit = cbLimit; }
    std::vector<BufferRequest> Requests();
    void ClearRequests();
    ALLOCATOR_PROPERTIES LastRequest();
    LONG Outstanding();
    bool IsCommitted();

  private:
    explicit CGuardedAllocator(bool bHideSample2);
    virtual ~CGuardedAllocator();
    void SampleReleased(CGuardedSample *pSample) override;

    volatile LONG m_cRef = 1;
    bool m_bHideSample2;
    CRITICAL_SECTION m_cs;
    HANDLE m_hChanged; // pulsed (manual reset, set then reset) on release and decommit
    ALLOCATOR_PROPERTIES m_props = {};
    ALLOCATOR_PROPERTIES m_request = {};
    bool m_bCommitted = false;
    LONG m_nOutstanding = 0;
    LONG m_cbCommitLimit = 64 * 1024 * 1024;
    AllocatorFaults m_faults;
    CRng m_rng{1};
    std::vector<BufferRequest> m_requests;
};

} // namespace qxrel
