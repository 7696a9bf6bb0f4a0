// The output pin of the tests' source doubles, on the push-source base: it
// offers the types it is given and accepts any, sizes its buffers as told
// (or uses an allocator of its own: a recording one, or one the test makes),
// answers IMediaSeeking over a stream of known duration, records the quality
// messages that reach it and can hand a fully given type to its peer as it is.
#pragma once

#include <PushSource.h>

#include <functional>
#include <vector>

#include "RecordingAllocator.h"

namespace qxtest
{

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
    // When set, the allocator of our own is the one this makes (one reference
    // given), in place of the recording one.
    std::function<IMemAllocator *()> makeAllocator;
    // A fully given type (no GUID_NULL in it) goes to the peer's
    // ReceiveConnection as it is, its format block the caller's own.
    bool bExactConnect = false;
    // Seeking: duration in 100 ns units; a frame is 400000 units.
    LONGLONG tDuration = 8000000;
    DWORD dwCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                           AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                           AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;
    // Positions also in frames (TIME_FORMAT_FRAME), beside media time.
    bool bFrameFormat = true;
    // The stop position stays at the duration (SetPositions' stop is ignored).
    bool bFixedStop = false;
    // Told of each new absolute current position, on the caller's thread.
    std::function<void(LONGLONG)> onSeek;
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

class CTestSourcePin
    : public CPushSourcePin
    , public IMediaSeeking
{
  public:
    CTestSourcePin(CPushSource *pSource, CCritSec *pLock, const SourceOptions &options, HRESULT *phr);
    ~CTestSourcePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) override;
    STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;

    // IMediaSeeking over a stream of tDuration, in media time or frames.
    STDMETHODIMP GetCapabilities(DWORD *p) override;
    STDMETHODIMP CheckCapabilities(DWORD *p) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG *p) override;
    STDMETHODIMP GetStopPosition(LONGLONG *p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *p) override;
    STDMETHODIMP GetPreroll(LONGLONG *p) override;

    std::vector<QualityRecord> QualityMessages();
    // The recording allocator when bOwnAllocator (no reference added), else null.
    CRecordingAllocator *OwnAllocator() { return m_pRecording; }
    LONGLONG LastSeekPosition() { return m_tCurrent; }

  private:
    static constexpr LONGLONG kFrame = 400000;
    LONGLONG InFormat(LONGLONG t) const { return m_format == TIME_FORMAT_FRAME ? t / kFrame : t; }
    LONGLONG FromFormat(LONGLONG v) const { return m_format == TIME_FORMAT_FRAME ? v * kFrame : v; }
    HRESULT ConnectExactly(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt);

    SourceOptions m_options;
    IMemAllocator *m_pOwnAllocator = nullptr;
    CRecordingAllocator *m_pRecording = nullptr; // m_pOwnAllocator when it records
    CCritSec m_csRecords;
    std::vector<QualityRecord> m_quality;
    GUID m_format = TIME_FORMAT_MEDIA_TIME;
    volatile LONGLONG m_tCurrent = 0;
    LONGLONG m_tStop = 0;
    double m_dRate = 1.0;
};

} // namespace qxtest
