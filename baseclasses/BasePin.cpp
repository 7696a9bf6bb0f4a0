#include "BasePin.h"

#include <cwchar>
#include <new>

#include "ComPtr.h"
#include "EnumMediaTypes.h"

CBasePin::CBasePin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr)
    , m_dir(dir)
    , m_pLock(pLock)
    , m_pFilter(pFilter)
{
    if (pName)
    {
        size_t cch = wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[cch];
        if (m_pName)
            memcpy(m_pName, pName, cch * sizeof(WCHAR));
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin()
{
    // A pin is destroyed with its filter; a peer still held is released here.
    if (m_Connected)
    {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin *>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef()
{
    return static_cast<IBaseFilter *>(m_pFilter)->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease()
{
    return static_cast<IBaseFilter *>(m_pFilter)->Release();
}

LONG CBasePin::GetMediaTypeVersion()
{
    return InterlockedCompareExchange(&m_TypeVersion, 0, 0);
}

HRESULT CBasePin::SetMediaType(const CMediaType *pmt)
{
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin *pPin)
{
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType * /*pMediaType*/)
{
    return E_UNEXPECTED;
}

// What both ends of a connection check first, under the pin's lock: not
// connected yet, stopped (unless reconnecting while active is allowed), and
// the peer acceptable to CheckConnect (BreakConnect undoes it otherwise).
HRESULT CBasePin::BeginConnection(IPin *pPeer)
{
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    const HRESULT hr = CheckConnect(pPeer);
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt)
{
    if (!pReceivePin)
        return E_POINTER;
    // The whole negotiation runs under the pin's lock, so that no state change
    // or second connection interleaves with it.
    CAutoLock lock(m_pLock);
    HRESULT hr = BeginConnection(pReceivePin);
    if (FAILED(hr))
        return hr;
    CMediaType mtRequested;
    if (pmt)
    {
        hr = mtRequested.Set(*pmt);
        if (FAILED(hr))
        {
            BreakConnect();
            return hr;
        }
    }
    hr = AgreeMediaType(pReceivePin, pmt ? &mtRequested : nullptr);
    if (FAILED(hr))
    {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt)
{
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);

    // A failure other than a refused type (the allocator, say) is worth more
    // to the caller than "no acceptable types".
    HRESULT hrReal = S_OK;
    for (int pass = 0; pass < 2; ++pass)
    {
        // The receiving pin's own types first, then ours.
        bool bMine = pass == 1;
        CComPtr<IEnumMediaTypes> pEnum;
        HRESULT hr = bMine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
        // A peer that cannot list its types (some refuse while their other
        // side is unconnected) still gets our own types offered.
        if (FAILED(hr) || !pEnum)
            continue;
        if (TryMediaTypes(pReceivePin, pmt, pEnum, &hrReal) == S_OK)
            return S_OK;
    }
    return FAILED(hrReal) ? hrReal : VFW_E_NO_ACCEPTABLE_TYPES;
}

namespace
{

// A failure that says more than "this type does not fit": the peer is not
// stopped, the allocator cannot be agreed, and the like.
bool IsRealConnectionFailure(HRESULT hr)
{
    return FAILED(hr) && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_INVALIDMEDIATYPE && hr != E_FAIL &&
           hr != E_INVALIDARG && hr != VFW_E_NO_ACCEPTABLE_TYPES;
}

} // namespace

HRESULT CBasePin::TryMediaTypes(IPin *pReceivePin, const CMediaType *pmtPartial, IEnumMediaTypes *pEnum,
                                HRESULT *phrReal)
{
    for (;;)
    {
        AM_MEDIA_TYPE *pNext = nullptr;
        ULONG cFetched = 0;
        if (pEnum->Next(1, &pNext, &cFetched) != S_OK || cFetched != 1 || !pNext)
            return S_FALSE;
        CMediaType mt(*pNext);
        DeleteMediaType(pNext);
        if (pmtPartial && !mt.MatchesPartial(pmtPartial))
            continue;
        HRESULT hr = AttemptConnection(pReceivePin, &mt);
        if (hr == S_OK)
            return S_OK;
        if (IsRealConnectionFailure(hr) && SUCCEEDED(*phrReal))
            *phrReal = hr;
    }
}

HRESULT CBasePin::AttemptConnection(IPin *pReceivePin, const CMediaType *pmt)
{
    if (CheckMediaType(pmt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;

    HRESULT hr = SetMediaType(pmt);
    if (FAILED(hr))
    {
        m_mt.InitMediaType();
        return hr;
    }
    // The peer may ask for our connection state inside ReceiveConnection.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
    if (FAILED(hr))
    {
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt.InitMediaType();
        return hr;
    }
    hr = CompleteConnect(pReceivePin);
    if (FAILED(hr))
    {
        pReceivePin->Disconnect();
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt.InitMediaType();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt)
{
    if (!pConnector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    HRESULT hr = BeginConnection(pConnector);
    if (FAILED(hr))
        return hr;
    CMediaType mt;
    hr = mt.Set(*pmt);
    if (FAILED(hr))
    {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(&mt) != S_OK)
    {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(pConnector);
    if (FAILED(hr))
    {
        m_Connected->Release();
        m_Connected = nullptr;
        m_mt.InitMediaType();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin **pPin)
{
    if (!pPin)
        return E_POINTER;
    // Briefly, so that the peer cannot be released under us by a Disconnect
    // on another thread.
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected)
    {
        memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO *pInfo)
{
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = static_cast<IBaseFilter *>(m_pFilter);
    pInfo->pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName)
    {
        wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
        pInfo->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION *pPinDir)
{
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR *Id)
{
    if (!Id)
        return E_POINTER;
    LPCWSTR pName = m_pName ? m_pName : L"";
    size_t cb = (wcslen(pName) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (!*Id)
        return E_OUTOFMEMORY;
    memcpy(*Id, pName, cb);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    CMediaType mt;
    if (FAILED(mt.Set(*pmt)))
        return E_OUTOFMEMORY;
    // Every answer but S_OK, failures included, is a no.
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    auto *pEnum = new (std::nothrow) CEnumMediaTypes(this);
    if (!pEnum)
        return E_OUTOFMEMORY;
    return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void **>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin ** /*apPin*/, ULONG * /*nPin*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter * /*pSelf*/, Quality /*q*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl *piqc)
{
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}
