/*
 * Loads QXVAdd.dll, looks up its two entry points and makes filters through its class factory, and
 * counts heap blocks so that two moments can be compared. The module handle, the entry points and
 * the image bounds are shared globals filled in by Load. ClassFactory, CreateFilter and
 * CanUnloadNow call through those pointers unchecked, so Load must have returned true first.
 */
#include "ModuleUnderTest.h"

#include <malloc.h>

#include <cstdio>
#include <string>

#include <psapi.h>

#include "AllocationHooks.h"
#include "QXVAddInterfaces.h"

namespace qxrel
{

namespace
{

HMODULE g_hModule;
MODULEINFO g_info;
HRESULT(STDAPICALLTYPE *g_getClassObject)(REFCLSID, REFIID, void **);
HRESULT(STDAPICALLTYPE *g_canUnloadNow)();

std::wstring ModulePath()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    // Swaps the program's file name for the DLL's: C:\t\run.exe becomes C:\t\QXVAdd.dll.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"QXVAdd.dll";
}

long CountBusy(HANDLE hHeap)
{
    long n = 0;
    PROCESS_HEAP_ENTRY entry = {};
    // The lock keeps other threads from changing the heap during the walk, which starts at the
    // first block because entry is zeroed.
    HeapLock(hHeap);
    while (HeapWalk(hHeap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            ++n;
    HeapUnlock(hHeap);
    return n;
}

} // namespace

bool CModuleUnderTest::Load()
{
    if (g_hModule)
        return true;
    const std::wstring path = ModulePath();
    g_hModule = LoadLibraryW(path.c_str());
    if (!g_hModule)
    {
        std::fprintf(stderr, "cannot load %ls (error %lu)\n", path.c_str(), GetLastError());
        return false;
    }
    g_getClassObject = reinterpret_cast<decltype(g_getClassObject)>(
        reinterpret_cast<void *>(GetProcAddress(g_hModule, "DllGetClassObject")));
    g_canUnloadNow = reinterpret_cast<decltype(g_canUnloadNow)>(
        reinterpret_cast<void *>(GetProcAddress(g_hModule, "DllCanUnloadNow")));
    if (!g_getClassObject || !g_canUnloadNow)
    {
        std::fprintf(stderr, "%ls lacks its exports\n", path.c_str());
        return false;
    }
    GetModuleInformation(GetCurrentProcess(), g_hModule, &g_info, sizeof(g_info));
    if (!InstallAllocationHooks(g_hModule))
    {
        std::fprintf(stderr, "cannot watch the allocations of %ls\n", path.c_str());
        return false;
    }
    return true;
}

HMODULE CModuleUnderTest::Handle()
{
    return g_hModule;
}

HRESULT CModuleUnderTest::ClassFactory(IClassFactory **ppFactory)
{
    return g_getClassObject(CLSID_QXVAdd, IID_IClassFactory, reinterpret_cast<void **>(ppFactory));
}

HRESULT CModuleUnderTest::CreateFilter(IBaseFilter **ppFilter)
{
    *ppFilter = nullptr;
    IClassFactory *pFactory = nullptr;
    HRESULT hr = ClassFactory(&pFactory);
    if (FAILED(hr))
        return hr;
    hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(ppFilter));
    // The factory is released whether or not the filter was made; a filter holds its own
    // reference.
    pFactory->Release();
    return hr;
}

HRESULT CModuleUnderTest::CanUnloadNow()
{
    return g_canUnloadNow();
}

bool CModuleUnderTest::Contains(const void *p)
{
    const auto *base = static_cast<const BYTE *>(g_info.lpBaseOfDll);
    // The end is exclusive, and before Load the null base makes every address count as outside.
    return base && p >= base && p < base + g_info.SizeOfImage;
}

HeapCensus TakeHeapCensus()
{
    // The counts are taken one after another, so threads that allocate meanwhile can make them
    // disagree.
    HeapCensus census;
    census.crtBlocks = CountBusy(reinterpret_cast<HANDLE>(_get_heap_handle()));
    census.processBlocks = CountBusy(GetProcessHeap());
    census.moduleBlocks = ModuleLiveBlocks();
    return census;
}

} // namespace qxrel
