#include "FakeFilter.h"

#include <cstring>
#include <sstream>

CFakeFilter::CFakeFilter(TitleKind kind, std::wstring title)
    : m_Kind(kind)
    , m_Title(std::move(title))
{
    m_Integrator.InitAddAttributes(qx::DefaultAddAttributes());
}

_ADDATTRIBUTES CFakeFilter::Record()
{
    return m_Integrator.ReadAddAttributesDirect();
}

STDMETHODIMP CFakeFilter::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const bool bFilter = m_Kind != TitleKind::NotAFilter;
    if (riid == IID_IUnknown || riid == IID_IQXVAdd)
        *ppv = static_cast<IQXVAdd *>(this);
    else if (riid == IID_IQXFilterTitle && bFilter && m_Kind != TitleKind::NoTitleInterface)
        *ppv = static_cast<IQXFilterTitle *>(this);
    else if ((riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) && bFilter)
        *ppv = static_cast<IBaseFilter *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CFakeFilter::AddRef()
{
    return ++m_cRef;
}

STDMETHODIMP_(ULONG) CFakeFilter::Release()
{
    // Owned by the test; the count only shows the references others hold.
    return --m_cRef;
}

STDMETHODIMP CFakeFilter::GetAddAttributes(_ADDATTRIBUTES *pAddAttributes)
{
    return static_cast<HRESULT>(m_Integrator.GetAddAttributes(pAddAttributes));
}

STDMETHODIMP CFakeFilter::SetAddAttributes(_ADDATTRIBUTES AddAttributes)
{
    ++m_cSetCalls;
    return static_cast<HRESULT>(m_Integrator.SetAddAttributes(AddAttributes));
}

STDMETHODIMP CFakeFilter::GetFilterTitle(BSTR *pbstrTitle)
{
    if (!pbstrTitle)
        return E_POINTER;
    switch (m_Kind)
    {
    case TitleKind::TitleFails:
        *pbstrTitle = nullptr;
        return E_FAIL;
    case TitleKind::NullTitle:
        *pbstrTitle = nullptr;
        return S_OK;
    default:
        *pbstrTitle = SysAllocStringLen(m_Title.data(), static_cast<UINT>(m_Title.size()));
        return *pbstrTitle ? S_OK : E_OUTOFMEMORY;
    }
}

STDMETHODIMP CPlainObject::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown)
        return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
}

bool operator==(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string Describe(const _ADDATTRIBUTES &r)
{
    std::ostringstream out;
    out << "{enable " << r.bEnable << ", preserve " << r.bPreserveFrameRate << ", average " << r.bAverage
        << ", frames " << r.nFrames << ", factors";
    for (int32_t f : r.nFactors)
        out << ' ' << f;
    out << ", cur " << r.nCurFrame << '}';
    return out.str();
}
