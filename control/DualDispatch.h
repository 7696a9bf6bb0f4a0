// The IDispatch part of a dual interface, served from the module's own type
// library.
#pragma once

#include <windows.h>
#include <oaidl.h>

class CDualDispatch
{
  public:
    explicit CDualDispatch(REFIID iid);
    ~CDualDispatch();

    CDualDispatch(const CDualDispatch &) = delete;
    CDualDispatch &operator=(const CDualDispatch &) = delete;

    HRESULT GetTypeInfoCount(UINT *pctinfo);
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid, DISPID *rgDispId);
    // pThis is the dual interface itself; the call ends in its vtable member.
    HRESULT Invoke(IDispatch *pThis, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr);

  private:
    IID m_iid;
    // Loaded at the first call that needs it and kept with one reference.
    ITypeInfo *volatile m_pTypeInfo = nullptr;
};

// A dual interface whose four IDispatch operations are served by CDualDispatch.
// The class that derives from it supplies IUnknown and the interface's own methods.
template <class TInterface> class CDualInterface : public TInterface
{
  public:
    explicit CDualInterface(REFIID iid)
        : m_Dispatch(iid)
    {
    }
    virtual ~CDualInterface() = default;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override { return m_Dispatch.GetTypeInfoCount(pctinfo); }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override
    {
        return m_Dispatch.GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                               DISPID *rgDispId) override
    {
        return m_Dispatch.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams,
                        VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override
    {
        return m_Dispatch.Invoke(static_cast<TInterface *>(this), dispIdMember, riid, lcid, wFlags,
                                 pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

  protected:
    CDualDispatch m_Dispatch;
};
