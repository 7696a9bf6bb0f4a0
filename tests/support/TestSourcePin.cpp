/*
 * Implements a source output pin whose answers come from its options, with a simulated seekable
 * stream. Connecting runs through the base or, for an exact type, through ConnectExactly;
 * completing the connection then leads to DecideAllocator and DecideBufferSize, which rely on m_mt
 * being set. Positions are stored in 100 ns units and converted on the way in and out, so a change
 * of time format leaves them intact. Quality messages are kept under their own lock, as they can
 * arrive on a downstream thread.
 */
#include "TestSourcePin.h"

namespace qxtest
{

CTestSourcePin::CTestSourcePin(CPushSource *pSource, CCritSec *pLock, const SourceOptions &options,
                               HRESULT *phr)
    : CPushSourcePin(pSource, pLock, phr, L"Out")
    , m_options(options)
    , m_tStop(options.bFixedStop ? options.tDuration : 0)
{
}

// One release is enough even for a recording allocator, since m_pRecording is the same object
// without a reference of its own.
CTestSourcePin::~CTestSourcePin()
{
    if (m_pOwnAllocator)
        m_pOwnAllocator->Release();
}

STDMETHODIMP CTestSourcePin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CPushSourcePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTestSourcePin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt)
{
    if (!m_options.bExactConnect)
        return CPushSourcePin::Connect(pReceivePin, pmt);
    if (!pReceivePin)
        return E_POINTER;
    // A null or partial type needs the base's search through the offered types, so only a complete
    // one is handed over exactly.
    if (!pmt || pmt->majortype == GUID_NULL || pmt->subtype == GUID_NULL || pmt->formattype == GUID_NULL)
        return CPushSourcePin::Connect(pReceivePin, pmt);
    return ConnectExactly(pReceivePin, pmt);
}

// The kit's Connect would hand the peer a copy; this hands it pmt itself.
HRESULT CTestSourcePin::ConnectExactly(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt)
{
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr))
    {
        // CheckConnect may have obtained the peer's input interface before it failed; BreakConnect
        // lets it go.
        BreakConnect();
        return hr;
    }
    // The type and peer are stored before the call because the peer may query this pin from inside
    // ReceiveConnection. m_mt holds a copy, while the peer still sees the caller's own block.
    m_mt.Set(*pmt);
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
    if (SUCCEEDED(hr))
    {
        // The peer already considers itself connected here, so if the allocator negotiation fails
        // it must be told to disconnect before this side is undone.
        hr = CompleteConnect(pReceivePin);
        if (FAILED(hr))
            pReceivePin->Disconnect();
    }
    if (FAILED(hr))
    {
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt.InitMediaType();
        BreakConnect();
    }
    return hr;
}

HRESULT CTestSourcePin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= m_options.types.size())
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_options.types[iPosition];
    return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    if (FAILED(m_options.hrDecideBufferSize))
        return m_options.hrDecideBufferSize;
    pProp->cBuffers = m_options.cBuffers;
    pProp->cbBuffer = m_options.cbBuffer ? m_options.cbBuffer : static_cast<long>(m_mt.lSampleSize);
    // The base allocator cannot commit buffers of size 0, so a type with no sample size still gets
    // 1 byte.
    if (pProp->cbBuffer <= 0)
        pProp->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual;
    return pAlloc->SetProperties(pProp, &actual);
}

// With an allocator of its own, the pin never asks the downstream pin for one; it only notifies it
// of the choice, as writable (FALSE). makeAllocator wins over bOwnAllocator, and m_pRecording then
// stays null. The allocator is made once and reused on reconnection.
HRESULT CTestSourcePin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc)
{
    if (!m_options.bOwnAllocator && !m_options.makeAllocator)
        return CPushSourcePin::DecideAllocator(pPin, ppAlloc);
    if (!m_pOwnAllocator && m_options.makeAllocator)
        m_pOwnAllocator = m_options.makeAllocator();
    else if (!m_pOwnAllocator)
    {
        HRESULT hr = CRecordingAllocator::Create(m_options.bHideSample2, &m_pRecording);
        if (FAILED(hr))
            return hr;
        m_pOwnAllocator = m_pRecording;
    }
    ALLOCATOR_PROPERTIES props = {};
    props.cbAlign = 1;
    HRESULT hr = DecideBufferSize(m_pOwnAllocator, &props);
    if (SUCCEEDED(hr))
        hr = pPin->NotifyAllocator(m_pOwnAllocator, FALSE);
    if (FAILED(hr))
        return hr;
    *ppAlloc = m_pOwnAllocator;
    (*ppAlloc)->AddRef();
    return S_OK;
}

// The sender is stored without a reference, so the record does not keep that filter alive.
STDMETHODIMP CTestSourcePin::Notify(IBaseFilter *pSender, Quality q)
{
    CAutoLock lock(&m_csRecords);
    m_quality.push_back({pSender, q});
    return m_options.hrQuality;
}

std::vector<QualityRecord> CTestSourcePin::QualityMessages()
{
    CAutoLock lock(&m_csRecords);
    return m_quality;
}

STDMETHODIMP CTestSourcePin::GetCapabilities(DWORD *p)
{
    return p ? (*p = m_options.dwCapabilities, S_OK) : E_POINTER;
}

// Leaves in *p only the supported bits. With the default options, asking for CanGetDuration and
// CanPlayBackwards leaves the first and gives S_FALSE; CanPlayBackwards alone leaves 0 and gives
// E_FAIL. Asking for nothing gives S_OK.
STDMETHODIMP CTestSourcePin::CheckCapabilities(DWORD *p)
{
    if (!p)
        return E_POINTER;
    DWORD wanted = *p;
    *p &= m_options.dwCapabilities;
    return *p == wanted ? S_OK : (*p ? S_FALSE : E_FAIL);
}

STDMETHODIMP CTestSourcePin::IsFormatSupported(const GUID *pFormat)
{
    if (!pFormat)
        return E_POINTER;
    if (*pFormat == TIME_FORMAT_MEDIA_TIME)
        return S_OK;
    return m_options.bFrameFormat && *pFormat == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

STDMETHODIMP CTestSourcePin::QueryPreferredFormat(GUID *pFormat)
{
    return pFormat ? (*pFormat = TIME_FORMAT_MEDIA_TIME, S_OK) : E_POINTER;
}

STDMETHODIMP CTestSourcePin::GetTimeFormat(GUID *pFormat)
{
    return pFormat ? (*pFormat = m_format, S_OK) : E_POINTER;
}

STDMETHODIMP CTestSourcePin::IsUsingTimeFormat(const GUID *pFormat)
{
    return pFormat ? (*pFormat == m_format ? S_OK : S_FALSE) : E_POINTER;
}

// Affects only how positions are read and written from now on: a stored 1200000 reads as 3 once
// frames are selected.
STDMETHODIMP CTestSourcePin::SetTimeFormat(const GUID *pFormat)
{
    if (!pFormat)
        return E_POINTER;
    if (IsFormatSupported(pFormat) != S_OK)
        return E_INVALIDARG;
    m_format = *pFormat;
    return S_OK;
}

STDMETHODIMP CTestSourcePin::GetDuration(LONGLONG *p)
{
    return p ? (*p = InFormat(m_options.tDuration), S_OK) : E_POINTER;
}

STDMETHODIMP CTestSourcePin::GetStopPosition(LONGLONG *p)
{
    return p ? (*p = InFormat(m_tStop), S_OK) : E_POINTER;
}

STDMETHODIMP CTestSourcePin::GetCurrentPosition(LONGLONG *p)
{
    return p ? (*p = InFormat(m_tCurrent), S_OK) : E_POINTER;
}

// A null format means the current one. Values pass through 100 ns units, and frames round toward
// zero: 1000000 becomes frame 2, which converts back to 800000.
STDMETHODIMP CTestSourcePin::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                               const GUID *pSourceFormat)
{
    if (!pTarget)
        return E_POINTER;
    GUID from = pSourceFormat ? *pSourceFormat : m_format;
    GUID to = pTargetFormat ? *pTargetFormat : m_format;
    LONGLONG t = from == TIME_FORMAT_FRAME ? Source * kFrame : Source;
    *pTarget = to == TIME_FORMAT_FRAME ? t / kFrame : t;
    return S_OK;
}

// Only absolute positions take effect; relative or incremental ones are ignored and still give
// S_OK. The mask drops modifier bits before the comparison. The stop is stored first, so onSeek
// sees both new values if it queries the pin. In frame format, a current position of 5 is stored
// as 2000000.
STDMETHODIMP CTestSourcePin::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                          DWORD dwStopFlags)
{
    if (pStop && !m_options.bFixedStop &&
        (dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
        m_tStop = FromFormat(*pStop);
    if (pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
    {
        m_tCurrent = FromFormat(*pCurrent);
        if (m_options.onSeek)
            m_options.onSeek(m_tCurrent);
    }
    return S_OK;
}

STDMETHODIMP CTestSourcePin::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop)
{
    if (pCurrent)
        *pCurrent = InFormat(m_tCurrent);
    if (pStop)
        *pStop = InFormat(m_tStop);
    return S_OK;
}

STDMETHODIMP CTestSourcePin::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest)
{
    if (pEarliest)
        *pEarliest = 0;
    if (pLatest)
        *pLatest = InFormat(m_options.tDuration);
    return S_OK;
}

// The rate is stored for GetRate and changes no position or sample time. Zero and negative rates
// are refused.
STDMETHODIMP CTestSourcePin::SetRate(double dRate)
{
    return dRate > 0 ? (m_dRate = dRate, S_OK) : E_INVALIDARG;
}

STDMETHODIMP CTestSourcePin::GetRate(double *p)
{
    return p ? (*p = m_dRate, S_OK) : E_POINTER;
}

STDMETHODIMP CTestSourcePin::GetPreroll(LONGLONG *p)
{
    return p ? (*p = 0, S_OK) : E_POINTER;
}

} // namespace qxtest
