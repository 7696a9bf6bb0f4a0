/*
 * Walks a pin's media types by asking GetMediaType for successive positions, so no list is stored
 * here. The pin's type version is recorded at creation and by Reset. Next, Skip and Clone compare
 * it first and refuse to work once it has changed, until Reset starts again from position 0.
 */
#include "EnumMediaTypes.h"

#include <new>

// A negative version means the pin's current one; Clone passes its own instead.
CEnumMediaTypes::CEnumMediaTypes(CBasePin *pPin, int nPosition, LONG nVersion)
    : CUnknown("CEnumMediaTypes", nullptr)
    , m_pPin(pPin)
    , m_nPosition(nPosition)
    , m_nVersion(nVersion < 0 ? pPin->GetMediaTypeVersion() : nVersion)
{
    static_cast<IPin *>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    static_cast<IPin *>(m_pPin)->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumMediaTypes)
        return GetInterface(static_cast<IEnumMediaTypes *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched)
{
    if (!ppMediaTypes)
        return E_POINTER;
    if (cMediaTypes > 1 && !pcFetched)
        return E_INVALIDARG;
    if (pcFetched)
        *pcFetched = 0;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG cFetched = 0;
    while (cFetched < cMediaTypes)
    {
        CMediaType mt;
        // Anything but S_OK ends the list, failures included: a pin that
        // proposes no types answers with an error.
        if (m_pPin->GetMediaType(m_nPosition, &mt) != S_OK)
            break;
        AM_MEDIA_TYPE *pmt = CreateMediaType(&mt);
        if (!pmt)
        {
            // The types already copied are freed from the last to the first, and *pcFetched still
            // says 0, so the caller has nothing to free.
            while (cFetched)
                DeleteMediaType(ppMediaTypes[--cFetched]);
            return E_OUTOFMEMORY;
        }
        ++m_nPosition;
        ppMediaTypes[cFetched++] = pmt;
    }
    if (pcFetched)
        *pcFetched = cFetched;
    // Asking for 5 types with 3 left returns 3 and S_FALSE.
    return cFetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    while (cMediaTypes--)
    {
        CMediaType mt;
        // The type is fetched only to learn whether the position exists. Skipping 5 with 3 left
        // moves the position by 3, to the end.
        if (m_pPin->GetMediaType(m_nPosition, &mt) != S_OK)
            return S_FALSE;
        ++m_nPosition;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_nPosition = 0;
    m_nVersion = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto *pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, m_nPosition, m_nVersion);
    if (!pClone)
        return E_OUTOFMEMORY;
    // The query adds the caller's reference to the clone.
    return pClone->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void **>(ppEnum));
}
