// A media sample whose buffer ends at a no-access page, with every property
// a source may set: times, media times, flags, an attached media type (its
// format block guarded too), stream id and type-specific flags. It can hide
// IMediaSample2, as some allocators' samples do.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <memory>

#include "GuardedMemory.h"

namespace qxrel
{

class CGuardedSample;

// Told when a sample's last reference goes (an allocator taking it back).
class ISampleOwner
{
  public:
    virtual void SampleReleased(CGuardedSample *pSample) = 0;

  protected:
    ~ISampleOwner() = default;
};

class CGuardedSample : public IMediaSample2
{
  public:
    // With one reference; null when the memory cannot be had. Without an
    // owner the sample deletes itself (and its buffer) at the last release.
    static CGuardedSample *Create(size_t cbBuffer, ISampleOwner *pOwner = nullptr, bool bHideSample2 = false);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IMediaSample
    STDMETHODIMP GetPointer(BYTE **ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG lLen) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;
    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE *pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE *pbProperties) override;

    BYTE *Data() const { return m_buffer.Data(); }
    // Set directly by the source (no IMediaSample2 call needed).
    void SetStreamId(DWORD dwStreamId) { m_dwStreamId = dwStreamId; }
    void SetTypeSpecificFlags(DWORD dwFlags) { m_dwTypeSpecificFlags = dwFlags; }
    DWORD SampleFlags() const { return m_dwFlags; }
    // Back to a fresh sample (an allocator handing it out again).
    void Reset();

  private:
    CGuardedSample(ISampleOwner *pOwner, bool bHideSample2);
    virtual ~CGuardedSample() = default;
    friend class CGuardedAllocator;

    volatile LONG m_cRef = 1;
    ISampleOwner *m_pOwner;
    bool m_bHideSample2;
    CGuardedBlock m_buffer;
    LONG m_lActual = 0;
    DWORD m_dwFlags = 0; // AM_SAMPLE_* flags
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    bool m_bMediaTime = false;
    LONGLONG m_tMediaStart = 0;
    LONGLONG m_tMediaStop = 0;
    std::unique_ptr<CGuardedMediaType> m_pType;
};

} // namespace qxrel
