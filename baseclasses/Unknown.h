// COM object base: a non-delegating IUnknown that supports aggregation, and
// the module-wide counts of live objects and server locks.
#pragma once

#include <windows.h>
#include <unknwn.h>

// The inner IUnknown of an object that may be aggregated. Its layout matches
// IUnknown, so a pointer to it can be handed out as the object's own IUnknown.
struct INonDelegatingUnknown
{
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Counts every live kit object, so that the module knows when it can unload.
class CBaseObject
{
  public:
    explicit CBaseObject(const char *pName);
    CBaseObject(const CBaseObject &) = delete;
    CBaseObject &operator=(const CBaseObject &) = delete;
    ~CBaseObject();

    const char *ObjectName() const { return m_pName; }

    // Objects made by this module that are still alive.
    static LONG ObjectsActive();

  private:
    const char *m_pName;
};

// Class-factory locks (IClassFactory::LockServer) and the unload test that
// DllCanUnloadNow answers from.
class CModuleCounts
{
  public:
    static void LockServer(BOOL bLock);
    static LONG ServerLocks();
    static bool CanUnload() { return ServerLocks() == 0 && CBaseObject::ObjectsActive() == 0; }
};

class CUnknown
    : public INonDelegatingUnknown
    , public CBaseObject
{
  public:
    // pUnk is the controlling (outer) unknown when the object is aggregated,
    // null otherwise. phr is not changed here; derived classes report into it.
    CUnknown(const char *pName, IUnknown *pUnk, HRESULT *phr = nullptr);
    virtual ~CUnknown();

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The unknown that every interface of the object delegates to.
    IUnknown *GetOwner() const { return m_pUnknown; }

  protected:
    volatile LONG m_cRef = 0;

  private:
    IUnknown *const m_pUnknown;
};

// Hands out pUnk through ppv with a reference added. For use inside
// NonDelegatingQueryInterface.
HRESULT GetInterface(IUnknown *pUnk, void **ppv);
HRESULT GetInterface(INonDelegatingUnknown *pUnk, void **ppv);

// The delegating IUnknown of every interface a CUnknown-derived class
// implements: all three go to the controlling unknown.
#define DECLARE_IUNKNOWN                                                                                     \
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv)                                                     \
    {                                                                                                        \
        return GetOwner()->QueryInterface(riid, ppv);                                                        \
    }                                                                                                        \
    STDMETHODIMP_(ULONG) AddRef()                                                                            \
    {                                                                                                        \
        return GetOwner()->AddRef();                                                                         \
    }                                                                                                        \
    STDMETHODIMP_(ULONG) Release()                                                                           \
    {                                                                                                        \
        return GetOwner()->Release();                                                                        \
    }
