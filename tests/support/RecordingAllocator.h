// An allocator for tests over the runtime's memory allocator: it records every
// GetBuffer request and can hand out samples that offer IMediaSample only.
#pragma once

#include <BaseClasses.h>

#include <vector>

namespace qxtest
{

struct BufferRequest
{
    bool bHasStart = false;
    REFERENCE_TIME tStart = 0;
    bool bHasStop = false;
    REFERENCE_TIME tStop = 0;
    DWORD dwFlags = 0;
};

class CRecordingAllocator
    : public CUnknown
    , public IMemAllocator
{
  public:
    // bHideSample2: samples are wrapped so that they offer no IMediaSample2.
    static HRESULT Create(bool bHideSample2, CRecordingAllocator **ppAllocator);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

    std::vector<BufferRequest> Requests();

  private:
    CRecordingAllocator(IMemAllocator *pInner, bool bHideSample2);
    ~CRecordingAllocator() override;

    IMemAllocator *m_pInner;
    bool m_bHideSample2;
    CCritSec m_csRequests;
    std::vector<BufferRequest> m_requests;
};

} // namespace qxtest
