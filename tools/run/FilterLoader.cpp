/*
 * Gets the filter by one of two routes and remembers which, since the loader's later work depends
 * on it. A given path goes straight to CreateFromModule; without one COM is asked first, and the
 * module beside the program is tried only if the class is not registered. Only the module route
 * sets m_hModule, which GetClassObject needs and the destructor may free. Release the filter
 * before the loader goes, or the module stays loaded.
 */
#include "FilterLoader.h"

#include <vector>

#include "ComPtr.h"
#include "QXVAddInterfaces.h"
#include "Paths.h"
#include "TextOut.h"

namespace
{

constexpr wchar_t kModuleName[] = L"QXVAdd.dll";

#ifdef _WIN64
// These two words only fill in the message for a module of the wrong bitness.
constexpr wchar_t kOwnBits[] = L"64-bit";
constexpr wchar_t kOtherBits[] = L"32-bit";
#else
constexpr wchar_t kOwnBits[] = L"32-bit";
constexpr wchar_t kOtherBits[] = L"64-bit";
#endif

} // namespace

CFilterLoader::~CFilterLoader()
{
    // Null after the CLSID route: COM loaded that module, and this class holds no handle to free.
    if (!m_hModule)
        return;
    // A module whose objects are still alive stays loaded rather than pulled away under them.
    using CanUnloadFn = HRESULT(STDAPICALLTYPE *)();
    auto pCanUnload =
        reinterpret_cast<CanUnloadFn>(reinterpret_cast<void *>(GetProcAddress(m_hModule, "DllCanUnloadNow")));
    // A module without DllCanUnloadNow can't be asked and is freed at once; an answer other than
    // S_OK leaves it loaded.
    if (!pCanUnload || pCanUnload() == S_OK)
        FreeLibrary(m_hModule);
}

HRESULT CFilterLoader::GetClassObject(REFCLSID clsid, IClassFactory **ppFactory) const
{
    *ppFactory = nullptr;
    if (!m_hModule)
        return E_UNEXPECTED;
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
    auto pGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(m_hModule, "DllGetClassObject")));
    if (!pGetClassObject)
        return E_UNEXPECTED;
    return pGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(ppFactory));
}

ToolResult CFilterLoader::CreateFilter(const std::wstring &modulePath, IBaseFilter **ppFilter)
{
    *ppFilter = nullptr;
    // A path that was given has no fallback: if it fails, its own error is reported and no other
    // copy of the filter is used.
    if (!modulePath.empty())
        return CreateFromModule(FullPath(modulePath), ppFilter);

    HRESULT hr = CoCreateInstance(CLSID_QXVAdd, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(ppFilter));
    if (SUCCEEDED(hr))
    {
        m_origin = L"registered class";
        return ToolResult::Ok();
    }
    const std::wstring beside = ProgramFolder() + L"\\" + kModuleName;
    // Only a missing registration leads to the fallback. Any other error means the registered
    // class failed, and that is reported below.
    if (hr == REGDB_E_CLASSNOTREG && GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES)
        return CreateFromModule(beside, ppFilter);
    if (hr == REGDB_E_CLASSNOTREG)
        return ToolResult(kExitModule,
                          Format(L"the QUOR Video Add Filter is not registered and there is no %ls "
                                 L"beside this program: give --module PATH\\%ls, or register it "
                                 L"with regsvr32 %ls",
                                 kModuleName, kModuleName, kModuleName));
    return ToolResult(kExitModule,
                      L"cannot create the registered QUOR Video Add Filter: " + DescribeHResult(hr));
}

// The handle stays in a local variable until the filter exists. Each failure after loading frees
// the module, so a failed call leaves m_hModule and m_origin as they were.
ToolResult CFilterLoader::CreateFromModule(const std::wstring &path, IBaseFilter **ppFilter)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ToolResult(kExitModule, Format(L"module not found: %ls", path.c_str()));
    // Its own folder first for anything it imports.
    HMODULE hModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!hModule)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_BAD_EXE_FORMAT)
            return ToolResult(kExitModule,
                              Format(L"%ls is not a %ls Windows module (this program is %ls; a %ls "
                                     L"module needs the %ls build of the tool)",
                                     path.c_str(), kOwnBits, kOwnBits, kOtherBits, kOtherBits));
        return ToolResult(kExitModule, Format(L"cannot load the module %ls: %ls", path.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, void **);
    auto pGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(hModule, "DllGetClassObject")));
    if (!pGetClassObject)
    {
        FreeLibrary(hModule);
        return ToolResult(kExitModule,
                          Format(L"%ls is not a COM module (it exports no DllGetClassObject)", path.c_str()));
    }
    CComPtr<IClassFactory> pFactory;
    HRESULT hr = pGetClassObject(CLSID_QXVAdd, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
    if (FAILED(hr))
    {
        FreeLibrary(hModule);
        return ToolResult(kExitModule, Format(L"%ls does not hold the QUOR Video Add Filter: %ls",
                                              path.c_str(), DescribeHResult(hr).c_str()));
    }
    CComPtr<IUnknown> pObject;
    hr = pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&pObject));
    if (SUCCEEDED(hr))
        hr = pObject->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(ppFilter));
    // Both references must go before FreeLibrary below: released at the end of the scope, they
    // would call into code already unloaded. On success the filter lives on through the caller's
    // reference in *ppFilter.
    pObject.Release();
    pFactory.Release();
    if (FAILED(hr))
    {
        FreeLibrary(hModule);
        return ToolResult(kExitModule, Format(L"%ls does not make a DirectShow filter: %ls", path.c_str(),
                                              DescribeHResult(hr).c_str()));
    }
    m_hModule = hModule;
    m_origin = path;
    return ToolResult::Ok();
}
