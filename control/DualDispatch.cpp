/*
 * Serves the IDispatch calls of a dual interface from the type library stored in the module's own
 * file. Name lookup and invocation both obtain the type info through GetTypeInfo, which loads it
 * on first use and caches it in the object. Each successful GetTypeInfo adds a reference that the
 * caller must release, while the cache keeps its own until the destructor.
 */
#include "DualDispatch.h"

#include "ModuleInstance.h"

CDualDispatch::CDualDispatch(REFIID iid)
    : m_iid(iid)
{
}

CDualDispatch::~CDualDispatch()
{
    if (m_pTypeInfo)
        m_pTypeInfo->Release();
}

HRESULT CDualDispatch::GetTypeInfoCount(UINT *pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT CDualDispatch::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo **ppTInfo)
{
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    // Index 0 is the only valid one, matching the count of 1 reported by GetTypeInfoCount.
    if (iTInfo != 0)
        return TYPE_E_ELEMENTNOTFOUND;

    if (!m_pTypeInfo)
    {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(QxModuleInstance(), path, MAX_PATH);
        // A return of 0 is a failure, and a return equal to the buffer size means the path was cut
        // off. The Win32 code goes into the low half of an HRESULT: ERROR_INSUFFICIENT_BUFFER,
        // 122, becomes 0x8007007A.
        if (length == 0 || length >= MAX_PATH)
            return static_cast<HRESULT>(0x80070000u |
                                        (length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER));
        WCHAR widePath[MAX_PATH];
        if (!MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH))
            return static_cast<HRESULT>(0x80070000u | GetLastError());

        ITypeLib *library = nullptr;
        HRESULT hr = LoadTypeLib(widePath, &library);
        if (FAILED(hr))
            return hr;
        ITypeInfo *info = nullptr;
        hr = library->GetTypeInfoOfGuid(m_iid, &info);
        // The library can be released at once on both paths, because a type info keeps its
        // containing library alive.
        library->Release();
        if (FAILED(hr))
            return hr;
        // Concurrent first calls may both load: the first to publish wins, the
        // others drop theirs, so the cache holds exactly one reference.
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(&m_pTypeInfo), info,
                                              nullptr))
            info->Release();
    }
    // Read from the cache rather than from the local load, since another thread's type info may
    // have been the one published.
    ITypeInfo *info = m_pTypeInfo;
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

HRESULT CDualDispatch::GetIDsOfNames(REFIID, LPOLESTR *rgszNames, UINT cNames, LCID, DISPID *rgDispId)
{
    ITypeInfo *info = nullptr;
    HRESULT hr = GetTypeInfo(0, 0, &info);
    if (FAILED(hr))
        return hr;
    hr = info->GetIDsOfNames(rgszNames, cNames, rgDispId);
    info->Release();
    return hr;
}

HRESULT CDualDispatch::Invoke(IDispatch *pThis, DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                              DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                              UINT *puArgErr)
{
    // COM reserves this parameter and requires IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = GetTypeInfo(0, 0, &info);
    if (FAILED(hr))
        return hr;
    // The type info turns the DISPID and packed arguments into a direct call on pThis, so pThis
    // must really implement the interface m_iid names.
    hr = info->Invoke(pThis, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    info->Release();
    return hr;
}
