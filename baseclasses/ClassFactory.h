// Module support: the factory templates a module defines, its class factory,
// and the COM entry points built on them.
#pragma once

#include <windows.h>

#include "Setup.h"
#include "Unknown.h"

// Creates an object of one class with an outer unknown (may be null); errors
// found while constructing go to *phr.
typedef CUnknown *(*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
// Called with TRUE at process attach and FALSE at detach.
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

// One class the module serves. A module defines g_Templates and g_cTemplates.
struct CFactoryTemplate
{
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) const { return m_lpfnNew(pUnk, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class object of one template. It counts as a live object of the module.
class CClassFactory
    : public IClassFactory
    , public CBaseObject
{
  public:
    explicit CClassFactory(const CFactoryTemplate *pTemplate);
    virtual ~CClassFactory() = default;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

  private:
    const CFactoryTemplate *const m_pTemplate;
    volatile LONG m_cRef = 0;
};

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void **pv);
STDAPI DllCanUnloadNow();
