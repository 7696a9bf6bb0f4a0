// QXVAdd.dll: the factory templates, the filter's setup data, the entry point
// and self-registration with the product line's filter category.
#include <windows.h>
#include <dshow.h>

#include "AboutPage.h"
#include "AddSettingsPage.h"
#include "ClassFactory.h"
#include "ComPtr.h"
#include "DllEntry.h"
#include "QXVAddGuids.h"
#include "RegistryKey.h"
#include "Registration.h"
#include "SettingsRegistry.h"
#include "VideoAddFilter.h"

namespace
{

// A null subtype in setup data stands for any subtype, so the pins are registered for video in
// general.
const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

// The four flags are rendered, output, zero and many; only the second differs between the two
// pins. The casts are needed because the structure holds the pin name as a non-const pointer.
const AMOVIESETUP_PIN kSetupPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, &kPinTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, &kPinTypes},
};

// MERIT_DO_NOT_USE keeps automatic graph building from picking the filter. The 2 must equal the
// number of entries in kSetupPins.
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_QXVAdd, kQXVAddFilterTitle, MERIT_DO_NOT_USE, 2, kSetupPins};

const WCHAR kCategoryName[] = L"QXSP Video Processors";

// Enters the filter in the product line's category; the result is informative only.
HRESULT RegisterCategory()
{
    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void **>(&mapper));
    if (FAILED(hr))
        return hr;
    // A GUID in text form has 38 characters with its braces and hyphens; the 39th is the
    // terminating null.
    WCHAR instance[39];
    StringFromGUID2(*g_Templates[0].m_ClsID, instance, 39);
    // The category is created before the filter is entered in it.
    hr = mapper->CreateCategory(CLSID_QXSPVideoProcessors, MERIT_DO_NOT_USE, kCategoryName);
    if (FAILED(hr))
        return hr;
    // Version 1 selects the structure's cPins and rgPins members. This entry lists no pins; the
    // pin descriptions are in kSetupFilter.
    REGFILTER2 rf2 = {};
    rf2.dwVersion = 1;
    rf2.dwMerit = MERIT_DO_NOT_USE;
    rf2.cPins = 0;
    rf2.rgPins = nullptr;
    CComPtr<IMoniker> moniker;
    return mapper->RegisterFilter(*g_Templates[0].m_ClsID, g_Templates[0].m_Name, &moniker,
                                  &CLSID_QXSPVideoProcessors, instance, &rf2);
}

LONG WriteVersionValue()
{
    CRegistryKey key;
    const LONG error = key.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS);
    if (error != ERROR_SUCCESS)
        return error;
    static const char kRelease[] = "Release";
    // A REG_SZ size counts the terminating null, which sizeof includes: 8 bytes for seven letters.
    return RegSetValueExA(key.Get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(kRelease),
                          sizeof(kRelease));
}

} // namespace

// The filter must stay first: RegisterCategory and DllUnregisterServer take entry 0 for it. The
// property pages carry no setup data, so they are registered as COM classes but not as filters.
CFactoryTemplate g_Templates[] = {
    {kQXVAddFilterTitle, &CLSID_QXVAdd, CVideoAddFilter::CreateInstance, nullptr, &kSetupFilter},
    {L"QUOR Video Add Property Page", &CLSID_QXVAddSettingsPage, CAddSettingsPage::CreateInstance, nullptr,
     nullptr},
    {L"QUOR About Property Page", &CLSID_QXAboutPage, CAboutPage::CreateInstance, nullptr, nullptr},
};
// The base classes walk the table by this count, so it is computed from the array.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The base classes' entry point does the process attach and detach work.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved)
{
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}

// A step that did not happen is reported, so that a registration tool does
// not take a partial registration for success.
STDAPI DllRegisterServer()
{
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterCategory();
    // The version value is written even when an earlier step failed. The first failure is the one
    // reported: a version error shows only if both registrations succeeded.
    const LONG versionError = WriteVersionValue();
    if (SUCCEEDED(hr) && versionError != ERROR_SUCCESS)
        hr = HRESULT_FROM_WIN32(versionError);
    // Other success codes become plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

STDAPI DllUnregisterServer()
{
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (SUCCEEDED(hr))
    {
        CComPtr<IFilterMapper2> mapper;
        // Leaving the category is best effort: its result does not change what the function
        // returns.
        if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                       reinterpret_cast<void **>(&mapper))))
            mapper->UnregisterFilter(&CLSID_QXSPVideoProcessors, nullptr, *g_Templates[0].m_ClsID);
    }
    // The settings stay; only the value registration added goes.
    CRegistryKey key;
    // This runs even if unregistration failed. The key is opened, not created, so a missing key
    // stays missing.
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS) == ERROR_SUCCESS)
        RegDeleteValueA(key.Get(), "Version");
    return FAILED(hr) ? hr : S_OK;
}
