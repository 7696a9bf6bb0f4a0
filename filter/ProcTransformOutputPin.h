// Output pin of the transform base: a dynamic output pin that offers and
// accepts types through the filter, sizes buffers through the filter, sends
// quality messages upstream and answers IMediaSeeking by passing every call
// to the upstream filter through the runtime's seeking pass-through.
#pragma once

#include <BaseClasses.h>

class CProcTransformFilter;

class CProcTransformOutputPin
    : public CDynamicOutputPin
    , public IMediaSeeking
{
  public:
    CProcTransformOutputPin(CProcTransformFilter *pTransformFilter, HRESULT *phr);
    ~CProcTransformOutputPin() override;

    DECLARE_IUNKNOWN
    // IMediaSeeking and IMediaPosition come from the seeking pass-through,
    // created at the first query for either; IAMVideoCompression is asked of
    // the filter; the rest are the dynamic output pin's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // CBasePin hooks, each passed to the filter with PINDIR_OUTPUT. The input
    // pin must be connected first.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    HRESULT CheckConnect(IPin *pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;

    // IQualityControl: the filter's AlterQuality first; S_FALSE passes the
    // message upstream through the input pin. Takes no lock.
    STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;

    // IMediaSeeking: each call goes unchanged to the pass-through (E_NOTIMPL
    // without one). No lock of the filter is taken.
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

  protected:
    CProcTransformFilter *m_pTransformFilter;
    // Inner IUnknown of the seeking pass-through, aggregated by this pin; owned.
    IUnknown *volatile m_pPosition = nullptr;

  private:
    // The pass-through's IMediaSeeking for one call, or null.
    template <class Call> HRESULT ForwardSeeking(Call call);
};
