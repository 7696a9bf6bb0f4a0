/*
 * Registers or removes the COM classes in g_Templates and the filters they describe.
 * AMovieDllRegisterServer2 drives both directions: registering writes the class keys and then
 * tells the filter mapper, while removal goes through the mapper first and deletes the class keys
 * last. Registry errors are turned into HRESULTs along the way. Nothing is rolled back, so a
 * failure midway leaves the earlier changes in place.
 */
#include "Registration.h"

#include <dshow.h>

#include <cwchar>

#include "ClassFactory.h"
#include "ComPtr.h"
#include "ModuleInstance.h"
#include "RegistryKey.h"

namespace
{

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The prefix takes 6 characters and the braced GUID 38 plus its terminator, 45 in all, so the name
// fits in 48.
void ClassKeyName(REFCLSID clsid, WCHAR (&name)[48])
{
    static const WCHAR kPrefix[] = L"CLSID\\";
    const int prefix = sizeof(kPrefix) / sizeof(WCHAR) - 1;
    for (int i = 0; i < prefix; ++i)
        name[i] = kPrefix[i];
    StringFromGUID2(clsid, name + prefix, 48 - prefix);
}

HRESULT Win32Result(LONG error)
{
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT SetString(HKEY key, const WCHAR *name, const WCHAR *value)
{
    // The size of a REG_SZ value is in bytes and includes the terminator: "Both" takes 10.
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR));
    return Win32Result(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), bytes));
}

// Each step runs only if those before it succeeded, so hr keeps the first error. An existing key
// is opened and its values overwritten, so registering again updates the path.
HRESULT RegisterClassKey(const CFactoryTemplate &t, const WCHAR *modulePath)
{
    WCHAR keyName[48];
    ClassKeyName(*t.m_ClsID, keyName);
    CRegistryKey classKey;
    HRESULT hr = Win32Result(classKey.Create(HKEY_CLASSES_ROOT, keyName, KEY_ALL_ACCESS));
    if (SUCCEEDED(hr))
        hr = SetString(classKey.Get(), nullptr, t.m_Name);
    CRegistryKey serverKey;
    if (SUCCEEDED(hr))
        hr = Win32Result(serverKey.Create(classKey.Get(), L"InprocServer32", KEY_ALL_ACCESS));
    if (SUCCEEDED(hr))
        hr = SetString(serverKey.Get(), nullptr, modulePath);
    if (SUCCEEDED(hr))
        hr = SetString(serverKey.Get(), L"ThreadingModel", L"Both");
    return hr;
}

HRESULT UnregisterClassKey(const CFactoryTemplate &t)
{
    WCHAR keyName[48];
    ClassKeyName(*t.m_ClsID, keyName);
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    // A key that is already gone counts as removed, so unregistering twice succeeds.
    return error == ERROR_FILE_NOT_FOUND ? S_OK : Win32Result(error);
}

HRESULT RegisterWithMapper2(IFilterMapper2 *mapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    // The old entry goes first in both directions, so a new registration replaces it; a filter
    // that was not registered is no error.
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup.clsID);
    if (hr == kNotFound)
        hr = S_OK;
    if (!bRegister || FAILED(hr))
        return hr;
    REGFILTER2 rf2 = {};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = setup.lpPin;
    return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &CLSID_LegacyAmFilterCategory,
                                  nullptr, &rf2);
}

// The older mapper, for systems without IFilterMapper2.
HRESULT RegisterWithMapper(IFilterMapper *mapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    HRESULT hr = mapper->UnregisterFilter(*setup.clsID);
    if (hr == kNotFound)
        hr = S_OK;
    if (!bRegister || FAILED(hr))
        return hr;
    // This interface takes the filter, its pins and their media types in separate calls, in that
    // order; the first failure ends both loops.
    hr = mapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit);
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p)
    {
        const AMOVIESETUP_PIN &pin = setup.lpPin[p];
        hr = mapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                 pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                                 pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t)
            hr = mapper->RegisterPinType(*setup.clsID, pin.strName, *pin.lpMediaType[t].clsMajorType,
                                         *pin.lpMediaType[t].clsMinorType);
    }
    return hr;
}

HRESULT RegisterFilters(BOOL bRegister)
{
    // A failure here, such as COM already running in another mode on this thread, does not stop
    // the work; it only means that CoUninitialize must not be called.
    const HRESULT hrInit = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    {
        // The inner scope releases the mappers before CoUninitialize.
        CComPtr<IFilterMapper2> mapper2;
        CComPtr<IFilterMapper> mapper;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void **>(&mapper2));
        if (FAILED(hr))
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void **>(&mapper));
        for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i)
        {
            const AMOVIESETUP_FILTER *setup = g_Templates[i].m_pAMovieSetup_Filter;
            // Such a class has its registry key but no entry with the mapper.
            if (!setup)
                continue;
            hr = mapper2 ? RegisterWithMapper2(mapper2, *setup, bRegister)
                         : RegisterWithMapper(mapper, *setup, bRegister);
        }
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return hr;
}

} // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    WCHAR modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(QxModuleInstance(), modulePath, MAX_PATH);
    // A result of MAX_PATH means the path was cut off, and a truncated path must not be
    // registered.
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(length ? ERROR_INSUFFICIENT_BUFFER : GetLastError());

    if (bRegister)
    {
        for (int i = 0; i < g_cTemplates; ++i)
        {
            const HRESULT hr = RegisterClassKey(g_Templates[i], modulePath);
            if (FAILED(hr))
                return hr;
        }
        return RegisterFilters(TRUE);
    }

    HRESULT hr = RegisterFilters(FALSE);
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < g_cTemplates; ++i)
    {
        // Unlike registration, this loop carries on past a failure, so the other keys are still
        // tried; the last error is returned.
        const HRESULT hrClass = UnregisterClassKey(g_Templates[i]);
        if (FAILED(hrClass))
            hr = hrClass;
    }
    return hr;
}
