/*
 * Answers the page's interface queries and passes record reads and writes on to a real frame
 * integrator, so the engine's own rules decide what is stored. The title kind fixed at
 * construction selects which interfaces are offered and how the title call ends. CFakeFilter owns
 * one reference for its lifetime, so a count above 1 means someone else still holds the filter.
 */
#include "FakeFilter.h"

#include <cstring>
#include <sstream>

CFakeVAddFilter::CFakeVAddFilter(TitleKind kind, std::wstring title)
    : CUnknown("fake Video Add filter", nullptr)
    , m_Kind(kind)
    , m_Title(std::move(title))
{
    m_Integrator.InitAddAttributes(qx::DefaultAddAttributes());
}

_ADDATTRIBUTES CFakeVAddFilter::Record()
{
    return m_Integrator.ReadAddAttributesDirect();
}

STDMETHODIMP CFakeVAddFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    const bool bFilter = m_Kind != TitleKind::NotAFilter;
    // IQXVAdd is offered for every kind, even NotAFilter.
    if (riid == IID_IQXVAdd)
        return GetInterface(static_cast<IQXVAdd *>(this), ppv);
    if (riid == IID_IQXFilterTitle && bFilter && m_Kind != TitleKind::NoTitleInterface)
        return GetInterface(static_cast<IQXFilterTitle *>(this), ppv);
    // IBaseFilter derives from IMediaFilter and that from IPersist, so one pointer serves all
    // three.
    if ((riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) && bFilter)
        return GetInterface(static_cast<IBaseFilter *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFakeVAddFilter::GetAddAttributes(_ADDATTRIBUTES *pAddAttributes)
{
    return static_cast<HRESULT>(m_Integrator.GetAddAttributes(pAddAttributes));
}

STDMETHODIMP CFakeVAddFilter::SetAddAttributes(_ADDATTRIBUTES AddAttributes)
{
    // Counted before the engine sees the record, so a refused write counts too.
    ++m_cSetCalls;
    return static_cast<HRESULT>(m_Integrator.SetAddAttributes(AddAttributes));
}

STDMETHODIMP CFakeVAddFilter::GetFilterTitle(BSTR *pbstrTitle)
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

CFakeFilter::CFakeFilter(TitleKind kind, std::wstring title)
    : m_pFilter(new CFakeVAddFilter(kind, std::move(title)))
{
    // A CUnknown starts with a count of zero; this takes the first reference.
    m_pFilter->NonDelegatingAddRef();
}

CFakeFilter::~CFakeFilter()
{
    // Deletes the filter only if no other reference is left.
    m_pFilter->NonDelegatingRelease();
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
    // Compares all bytes, so unused factor slots count as well.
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
