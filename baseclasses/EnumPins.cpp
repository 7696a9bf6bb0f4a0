/*
 * Walks a filter's pins by index, holding a reference on the filter so that it outlives the
 * enumerator. The filter's pin version, recorded at creation and by Reset, shows whether the set
 * of pins has changed. Once it has, Next, Skip and Clone refuse to work until Reset.
 */
#include "EnumPins.h"

#include <new>

#include "BasePin.h"

CEnumPins::CEnumPins(CBaseFilter *pFilter, int nPosition, LONG nVersion)
    : CUnknown("CEnumPins", nullptr)
    , m_pFilter(pFilter)
    , m_nPosition(nPosition)
    , m_nVersion(nVersion < 0 ? pFilter->GetPinVersion() : nVersion)
{
    static_cast<IBaseFilter *>(m_pFilter)->AddRef();
}

CEnumPins::~CEnumPins()
{
    static_cast<IBaseFilter *>(m_pFilter)->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumPins)
        return GetInterface(static_cast<IEnumPins *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched)
{
    if (!ppPins)
        return E_POINTER;
    if (cPins > 1 && !pcFetched)
        return E_INVALIDARG;
    if (pcFetched)
        *pcFetched = 0;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG cFetched = 0;
    while (cFetched < cPins && m_nPosition < m_pFilter->GetPinCount())
    {
        CBasePin *pPin = m_pFilter->GetPin(m_nPosition);
        if (!pPin)
            break;
        ++m_nPosition;
        IPin *pIPin = static_cast<IPin *>(pPin);
        // Each pin returned carries a reference that the caller must release.
        pIPin->AddRef();
        ppPins[cFetched++] = pIPin;
    }
    if (pcFetched)
        *pcFetched = cFetched;
    // With 4 pins and the position at 3, asking for 2 returns one pin and S_FALSE.
    return cFetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int nLeft = m_pFilter->GetPinCount() - m_nPosition;
    // A negative remainder is raised to 0 first, as the cast would turn it into a huge count. With
    // 4 pins and the position at 1, 3 are left: skipping 3 gives S_OK, skipping 5 gives S_FALSE,
    // and both end at position 4.
    if (cPins > static_cast<ULONG>(nLeft > 0 ? nLeft : 0))
    {
        m_nPosition = m_pFilter->GetPinCount();
        return S_FALSE;
    }
    m_nPosition += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_nPosition = 0;
    m_nVersion = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // The clone continues from the same position, under the version just checked.
    auto *pClone = new (std::nothrow) CEnumPins(m_pFilter, m_nPosition, m_nVersion);
    if (!pClone)
        return E_OUTOFMEMORY;
    return pClone->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void **>(ppEnum));
}
