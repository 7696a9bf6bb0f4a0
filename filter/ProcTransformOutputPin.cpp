/*
 * Joins the transform filter to the downstream filter. Media-type, connection and buffer-size
 * calls are answered by the filter, and an output type is judged against the input pin's current
 * type, so the input pin has to be connected first. Quality messages and seeking calls travel the
 * other way, towards the upstream filter. Seeking goes through a pass-through object held in
 * m_pPosition, which the first query for a seeking interface creates; until then the seeking
 * methods return E_NOTIMPL.
 */
#include "ProcTransformOutputPin.h"

#include "ProcTransformFilter.h"
#include "ProcTransformInputPin.h"

CProcTransformOutputPin::CProcTransformOutputPin(CProcTransformFilter *pTransformFilter, HRESULT *phr)
    : CDynamicOutputPin(nullptr, pTransformFilter, &pTransformFilter->m_csFilterLock, phr, L"XForm Out")
    , m_pTransformFilter(pTransformFilter)
{
}

CProcTransformOutputPin::~CProcTransformOutputPin()
{
    // Gives back the single reference kept from creation. The pointer is still null when no
    // seeking interface was ever queried.
    if (m_pPosition)
        m_pPosition->Release();
}

STDMETHODIMP CProcTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
    {
        if (!m_pPosition)
        {
            // GetPin rather than m_pInputPin, because the first GetPin call is what creates the
            // pins.
            CBasePin *pInput = m_pTransformFilter->GetPin(0);
            IUnknown *pPosition = nullptr;
            // Aggregated on this pin's owner: pPosition is the inner unknown, while interfaces
            // queried from it count their references on the owner. FALSE says that the filter is
            // not a renderer.
            HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, static_cast<IPin *>(pInput), &pPosition);
            if (FAILED(hr))
                return hr;
            // No lock: two first queries at once keep one pass-through.
            if (InterlockedCompareExchangePointer(reinterpret_cast<void *volatile *>(&m_pPosition), pPosition,
                                                  nullptr) != nullptr)
                pPosition->Release();
        }
        // IMediaSeeking is this pin's own implementation, which forwards each call; IMediaPosition
        // comes straight from the pass-through.
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return m_pPosition->QueryInterface(riid, ppv);
    }
    // The filter answers for this interface, so a caller holding only the output pin still reaches
    // it.
    if (riid == IID_IAMVideoCompression)
        return static_cast<IBaseFilter *>(m_pTransformFilter)->QueryInterface(riid, ppv);
    return CDynamicOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CProcTransformOutputPin::CheckMediaType(const CMediaType *pmt)
{
    CProcTransformInputPin *pInput = m_pTransformFilter->m_pInputPin;
    if (!pInput || !pInput->IsConnected())
        return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&pInput->CurrentMediaType(), pmt);
}

// The filter's base SetMediaType ignores PINDIR_OUTPUT, so the frame geometry keeps describing the
// input type unless a derived class overrides that.
HRESULT CProcTransformOutputPin::SetMediaType(const CMediaType *pmt)
{
    CBasePin::SetMediaType(pmt);
    m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
    return S_OK;
}

HRESULT CProcTransformOutputPin::CheckConnect(IPin *pPin)
{
    CProcTransformInputPin *pInput = m_pTransformFilter->m_pInputPin;
    if (!pInput || !pInput->IsConnected())
        return E_UNEXPECTED;
    // The filter can refuse the peer before the base class examines it. Only failure codes refuse;
    // S_FALSE goes on.
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CDynamicOutputPin::CheckConnect(pPin);
}

HRESULT CProcTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    HRESULT hr = CDynamicOutputPin::BreakConnect();
    // Folds other success codes, such as S_FALSE, into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CProcTransformOutputPin::CompleteConnect(IPin *pReceivePin)
{
    // On an active filter this may run StartStreaming, and a failure ends the connection here. The
    // base call below negotiates the allocator, so StartStreaming must not count on the output
    // buffers being decided.
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CDynamicOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CProcTransformOutputPin::GetMediaType(int iPosition, CMediaType *pMediaType)
{
    CProcTransformInputPin *pInput = m_pTransformFilter->m_pInputPin;
    // A success code that ends the enumeration: the pin simply has no types to offer yet.
    if (!pInput || !pInput->IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CProcTransformOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

STDMETHODIMP CProcTransformOutputPin::Notify(IBaseFilter * /*pSender*/, Quality q)
{
    // Whatever thread the downstream filter sends from; no lock.
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means the filter did not handle the message. Any other result, success or failure,
    // stops it here.
    if (hr != S_FALSE)
        return hr;
    CProcTransformInputPin *pInput = m_pTransformFilter->m_pInputPin;
    if (!pInput)
        return VFW_E_NOT_FOUND;
    return pInput->PassNotify(q);
}

// Runs call before returning, which is why the lambdas below may capture their parameters by
// reference. The result of call is returned unchanged.
template <class Call> HRESULT CProcTransformOutputPin::ForwardSeeking(Call call)
{
    IUnknown *pPosition = m_pPosition;
    if (!pPosition)
        return E_NOTIMPL;
    // A reference of this call's own, so concurrent calls share nothing.
    CComPtr<IMediaSeeking> pSeeking;
    // Asks the inner unknown, not this pin: the pin's own IMediaSeeking would lead back into this
    // method without end.
    if (FAILED(pSeeking.QueryFrom(pPosition, IID_IMediaSeeking)) || !pSeeking)
        return E_NOTIMPL;
    return call(pSeeking.Get());
}

STDMETHODIMP CProcTransformOutputPin::GetCapabilities(DWORD *pCapabilities)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetCapabilities(pCapabilities); });
}

STDMETHODIMP CProcTransformOutputPin::CheckCapabilities(DWORD *pCapabilities)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->CheckCapabilities(pCapabilities); });
}

STDMETHODIMP CProcTransformOutputPin::IsFormatSupported(const GUID *pFormat)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->IsFormatSupported(pFormat); });
}

STDMETHODIMP CProcTransformOutputPin::QueryPreferredFormat(GUID *pFormat)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CProcTransformOutputPin::GetTimeFormat(GUID *pFormat)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetTimeFormat(pFormat); });
}

STDMETHODIMP CProcTransformOutputPin::IsUsingTimeFormat(const GUID *pFormat)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->IsUsingTimeFormat(pFormat); });
}

STDMETHODIMP CProcTransformOutputPin::SetTimeFormat(const GUID *pFormat)
{
    // The pin stores no time format, so a later GetTimeFormat is also answered by the
    // pass-through.
    return ForwardSeeking([&](IMediaSeeking *p) { return p->SetTimeFormat(pFormat); });
}

STDMETHODIMP CProcTransformOutputPin::GetDuration(LONGLONG *pDuration)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetDuration(pDuration); });
}

STDMETHODIMP CProcTransformOutputPin::GetStopPosition(LONGLONG *pStop)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetStopPosition(pStop); });
}

STDMETHODIMP CProcTransformOutputPin::GetCurrentPosition(LONGLONG *pCurrent)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CProcTransformOutputPin::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat,
                                                        LONGLONG Source, const GUID *pSourceFormat)
{
    return ForwardSeeking([&](IMediaSeeking *p) {
        return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

STDMETHODIMP CProcTransformOutputPin::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                                   DWORD dwStopFlags)
{
    // The caller's own pointers are handed on, so positions written back land directly in the
    // caller's variables.
    return ForwardSeeking(
        [&](IMediaSeeking *p) { return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}

STDMETHODIMP CProcTransformOutputPin::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetPositions(pCurrent, pStop); });
}

STDMETHODIMP CProcTransformOutputPin::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CProcTransformOutputPin::SetRate(double dRate)
{
    // Nothing is recorded here; a rate reaches the filter separately, as the dRate of NewSegment
    // on the input pin.
    return ForwardSeeking([&](IMediaSeeking *p) { return p->SetRate(dRate); });
}

STDMETHODIMP CProcTransformOutputPin::GetRate(double *pdRate)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetRate(pdRate); });
}

STDMETHODIMP CProcTransformOutputPin::GetPreroll(LONGLONG *pllPreroll)
{
    return ForwardSeeking([&](IMediaSeeking *p) { return p->GetPreroll(pllPreroll); });
}
