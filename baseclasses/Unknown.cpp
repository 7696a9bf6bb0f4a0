/*
 * Counts the module's live objects and server locks, and gives COM objects the reference counting
 * and interface lookup they need to stand alone or inside an aggregate. The two counters are
 * shared by the whole module and changed only through interlocked calls, so objects may come and
 * go on different threads. Each object's own count is separate and decides when it is deleted.
 */
#include "Unknown.h"

namespace
{
volatile LONG g_cActiveObjects = 0;
volatile LONG g_cServerLocks = 0;
} // namespace

CBaseObject::CBaseObject(const char *pName)
    : m_pName(pName)
{
    InterlockedIncrement(&g_cActiveObjects);
}

CBaseObject::~CBaseObject()
{
    InterlockedDecrement(&g_cActiveObjects);
}

LONG CBaseObject::ObjectsActive()
{
    // Exchanging 0 for 0 never alters the counter; it is used as an atomic read.
    return InterlockedCompareExchange(&g_cActiveObjects, 0, 0);
}

void CModuleCounts::LockServer(BOOL bLock)
{
    if (bLock)
        InterlockedIncrement(&g_cServerLocks);
    else
        InterlockedDecrement(&g_cServerLocks);
}

LONG CModuleCounts::ServerLocks()
{
    return InterlockedCompareExchange(&g_cServerLocks, 0, 0);
}

// Without an outer unknown the object becomes its own controller, through its non-delegating
// vtable. An outer unknown is stored without a reference, since counting it would form a cycle
// that keeps both alive. The object's own count starts at 0, so the creator must take the first
// reference.
CUnknown::CUnknown(const char *pName, IUnknown *pUnk, HRESULT * /*phr*/)
    : CBaseObject(pName)
    , m_pUnknown(pUnk ? pUnk : reinterpret_cast<IUnknown *>(static_cast<INonDelegatingUnknown *>(this)))
{
}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(static_cast<INonDelegatingUnknown *>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0)
    {
        // A destructor that hands out and releases an interface of its own
        // must not come back here and delete the object twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

HRESULT GetInterface(IUnknown *pUnk, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = pUnk;
    // The reference is taken through the pointer handed out, so for a delegating interface it
    // lands on the controlling unknown.
    pUnk->AddRef();
    return S_OK;
}

HRESULT GetInterface(INonDelegatingUnknown *pUnk, void **ppv)
{
    // The cast relies on both interfaces having the same three vtable slots: AddRef called on the
    // result runs NonDelegatingAddRef.
    return GetInterface(reinterpret_cast<IUnknown *>(pUnk), ppv);
}
