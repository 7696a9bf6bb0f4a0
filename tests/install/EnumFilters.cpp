// Lists what the system device enumerator finds in the DirectShow filter
// category and in the product line's category, the way an application of this
// program's word size sees them, and creates each of our filters it finds
// through its moniker. One line per filter:
//
//   <category name> <TAB> <CLSID> <TAB> <friendly name> <TAB> created|<HRESULT>
//
// Exit code 0 when both categories could be enumerated, 1 otherwise.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <string>

#include "ComPtr.h"

namespace
{

// The product line's category; the filter's class.
const CLSID kCategory = {0xE526D606, 0x22E7, 0x494C, {0xB8, 0x1E, 0xAC, 0x0A, 0x94, 0xBF, 0xE6, 0x03}};
const CLSID kFilter = {0xE2B7DB1F, 0x38C5, 0x11D5, {0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9}};

std::wstring ReadString(IPropertyBag *pBag, const wchar_t *name)
{
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (SUCCEEDED(pBag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        text = value.bstrVal;
    VariantClear(&value);
    return text;
}

std::wstring TryCreate(IMoniker *pMoniker)
{
    CComPtr<IBaseFilter> filter;
    const HRESULT hr =
        pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter));
    if (SUCCEEDED(hr))
        return L"created";
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

bool ListCategory(ICreateDevEnum *pDevEnum, REFCLSID category, const wchar_t *name)
{
    CComPtr<IEnumMoniker> monikers;
    const HRESULT hr = pDevEnum->CreateClassEnumerator(category, &monikers, 0);
    if (FAILED(hr))
    {
        fwprintf(stderr, L"%ls: CreateClassEnumerator failed, 0x%08lX\n", name,
                 static_cast<unsigned long>(hr));
        return false;
    }
    if (hr == S_FALSE)
        return true; // the category is empty or not registered
    IMoniker *pMoniker = nullptr;
    while (monikers->Next(1, &pMoniker, nullptr) == S_OK)
    {
        CComPtr<IPropertyBag> bag;
        if (SUCCEEDED(
                pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))))
        {
            const std::wstring clsidText = ReadString(bag, L"CLSID");
            CLSID clsid{};
            const bool ours = SUCCEEDED(CLSIDFromString(clsidText.c_str(), &clsid)) && clsid == kFilter;
            wprintf(L"%ls\t%ls\t%ls\t%ls\n", name, clsidText.c_str(),
                    ReadString(bag, L"FriendlyName").c_str(), ours ? TryCreate(pMoniker).c_str() : L"-");
        }
        pMoniker->Release();
    }
    return true;
}

} // namespace

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    bool ok = false;
    {
        CComPtr<ICreateDevEnum> devEnum;
        if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ICreateDevEnum, reinterpret_cast<void **>(&devEnum))))
        {
            ok = ListCategory(devEnum, CLSID_LegacyAmFilterCategory, L"DirectShow Filters");
            ok = ListCategory(devEnum, kCategory, L"QXSP Video Processors") && ok;
        }
        else
            fwprintf(stderr, L"the system device enumerator is not available\n");
    }
    fflush(stdout);
    CoUninitialize();
    return ok ? 0 : 1;
}
