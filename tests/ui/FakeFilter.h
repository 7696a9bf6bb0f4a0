// A stand-in for the Video Add filter, on our kit: IQXVAdd over the engine's
// own apply and read rules, and, as asked for, IBaseFilter and IQXFilterTitle.
// Counts the records written to it.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <string>

#include "FrameIntegrator.h"
#include "QXVAddInterfaces.h"
#include "Unknown.h"

enum class TitleKind
{
    Title,            // IBaseFilter and IQXFilterTitle with a title
    NoTitleInterface, // IBaseFilter only
    TitleFails,       // GetFilterTitle returns E_FAIL
    NullTitle,        // GetFilterTitle succeeds with a null BSTR
    NotAFilter,       // neither IBaseFilter nor IQXFilterTitle
};

class CFakeVAddFilter
    : public CUnknown
    , public IQXVAdd
    , public IQXFilterTitle
    , public IBaseFilter
    , private qx::IIntegratorHost
{
  public:
    CFakeVAddFilter(TitleKind kind, std::wstring title);

    // The filter's record as it stands.
    _ADDATTRIBUTES Record();
    // Writes a record straight in, as a filter's constructor does (no rules applied).
    void StoreRaw(const _ADDATTRIBUTES &record) { m_Integrator.InitAddAttributes(record); }

    ULONG RefCount() const { return static_cast<ULONG>(m_cRef); }
    int SetCalls() const { return m_cSetCalls; }
    IUnknown *Unknown() { return reinterpret_cast<IUnknown *>(static_cast<INonDelegatingUnknown *>(this)); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IQXVAdd
    STDMETHODIMP GetAddAttributes(_ADDATTRIBUTES *pAddAttributes) override;
    STDMETHODIMP SetAddAttributes(_ADDATTRIBUTES AddAttributes) override;
    STDMETHODIMP IsQUORInputPinConnected() override { return S_FALSE; }
    STDMETHODIMP IsQUOROutputPinConnected() override { return S_FALSE; }
    STDMETHODIMP GetIODimensions(LONG *, LONG *, LONG *, LONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetIOBitCount(int *, int *) override { return E_NOTIMPL; }

    // IQXFilterTitle
    STDMETHODIMP GetFilterTitle(BSTR *pbstrTitle) override;

    // IBaseFilter: present for the interface queries only.
    STDMETHODIMP GetClassID(CLSID *) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE *) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock **) override { return E_NOTIMPL; }
    STDMETHODIMP EnumPins(IEnumPins **) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin **) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

  private:
    // qx::IIntegratorHost: a stopped filter outside any graph.
    qx::IntegratorFilterState GetIntegratorFilterState() const override
    {
        return qx::IntegratorFilterState::Stopped;
    }
    int32_t GetIntegratorGraphState() override { return qx::kGraphStopped; }
    qx::FrameGeometry GetIntegratorGeometry() const override { return {}; }
    qx::HResult DeliverIntegratedFrame(void *) override { return qx::kS_OK; }
    void OnIntegratorFrameDropped() override {}

    const TitleKind m_Kind;
    const std::wstring m_Title;
    qx::CFrameIntegrator m_Integrator{*this};
    int m_cSetCalls = 0;
};

// A test's filter: makes one and holds a reference to it, as an application
// does, until the test ends. A page that kept a reference keeps it alive.
class CFakeFilter
{
  public:
    explicit CFakeFilter(TitleKind kind = TitleKind::Title, std::wstring title = L"QUOR Video Add Filter");
    ~CFakeFilter();
    CFakeFilter(const CFakeFilter &) = delete;
    CFakeFilter &operator=(const CFakeFilter &) = delete;

    CFakeVAddFilter *operator->() const { return m_pFilter; }

  private:
    CFakeVAddFilter *m_pFilter;
};

// An object with none of the filter's interfaces.
class CPlainObject : public IUnknown
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    ULONG RefCount() const { return m_cRef; }

  private:
    ULONG m_cRef = 1;
};

bool operator==(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b);
std::string Describe(const _ADDATTRIBUTES &record);
