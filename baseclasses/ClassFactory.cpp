/*
 * Serves COM class objects from the module's template table. DllGetClassObject finds the template
 * for a CLSID and wraps it in a new factory, whose CreateInstance runs the template's creation
 * function. A factory deletes itself at its last Release, and LockServer feeds the module counts
 * that DllCanUnloadNow asks.
 */
#include "ClassFactory.h"

#include <new>

CClassFactory::CClassFactory(const CFactoryTemplate *pTemplate)
    : CBaseObject("Class Factory")
    , m_pTemplate(pTemplate)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    // The new count is kept in a local because m_cRef is gone once the object has deleted itself.
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregated object hands its outer object only its inner IUnknown.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown *object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr))
    {
        // A constructor can report an error and still yield an object. It has no references yet,
        // so it is deleted directly.
        delete object;
        return hr;
    }
    // Hold the object while asking it, so that a failed query destroys it.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    // After a successful query the caller's own reference keeps the object alive past this
    // release.
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    CModuleCounts::LockServer(fLock);
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void **pv)
{
    if (!pv)
        return E_POINTER;
    *pv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i)
    {
        const CFactoryTemplate *pTemplate = &g_Templates[i];
        if (!pTemplate->IsClassID(rClsID))
            continue;
        CClassFactory *factory = new (std::nothrow) CClassFactory(pTemplate);
        if (!factory)
            return E_OUTOFMEMORY;
        // The count starts at 0, so this is the caller's single reference.
        factory->AddRef();
        *pv = static_cast<IClassFactory *>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    return CModuleCounts::CanUnload() ? S_OK : S_FALSE;
}
