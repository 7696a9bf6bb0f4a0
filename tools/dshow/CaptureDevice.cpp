#include "CaptureDevice.h"

#include <algorithm>

#include "CaptureFormats.h"
#include "TextOut.h"
#include "VideoFormat.h"

namespace
{

std::wstring ReadFriendlyName(IMoniker *pMoniker)
{
    CComPtr<IPropertyBag> pBag;
    if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&pBag))))
        return {};
    VARIANT v;
    VariantInit(&v);
    std::wstring name;
    if (SUCCEEDED(pBag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
        name = v.bstrVal;
    VariantClear(&v);
    return name;
}

bool PinCategory(IPin *pPin, GUID *pCategory)
{
    CComPtr<IKsPropertySet> pProps;
    if (FAILED(pProps.QueryFrom(pPin, IID_IKsPropertySet)))
        return false;
    DWORD cb = 0;
    return SUCCEEDED(pProps->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, pCategory,
                                 sizeof(GUID), &cb)) &&
           cb == sizeof(GUID);
}

// The formats the capture pin offers, described.
HRESULT ReadFormats(IMoniker *pMoniker, std::vector<std::wstring> *pFormats)
{
    CComPtr<IBaseFilter> pFilter;
    HRESULT hr =
        pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&pFilter));
    if (FAILED(hr))
        return hr;
    CComPtr<IPin> pPin;
    hr = FindCapturePin(pFilter, &pPin);
    if (FAILED(hr))
        return hr;
    std::vector<CaptureFormat> formats;
    hr = ReadCaptureFormats(pPin, &formats);
    for (const CaptureFormat &f : formats)
        pFormats->push_back(f.Describe());
    return hr;
}

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool ContainsText(const std::wstring &text, const std::wstring &part)
{
    if (part.size() > text.size())
        return false;
    for (size_t at = 0; at + part.size() <= text.size(); ++at)
        if (CompareStringOrdinal(text.c_str() + at, static_cast<int>(part.size()), part.c_str(),
                                 static_cast<int>(part.size()), TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

std::wstring NameList(const std::vector<CaptureDevice> &devices, const std::vector<size_t> &which)
{
    std::wstring text;
    for (size_t i : which)
        text += Format(L"%ls%zu \"%ls\"", text.empty() ? L"" : L", ", i, devices[i].name.c_str());
    return text;
}

} // namespace

ToolResult ListCaptureDevices(bool withFormats, std::vector<CaptureDevice> *pDevices)
{
    pDevices->clear();
    CComPtr<ICreateDevEnum> pDevEnum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void **>(&pDevEnum));
    if (FAILED(hr))
        return ToolResult(kExitFailure,
                          L"cannot create the system device enumerator: " + DescribeHResult(hr));
    CComPtr<IEnumMoniker> pEnum;
    hr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot list the video capture devices: " + DescribeHResult(hr));
    if (hr != S_OK || !pEnum)
        return ToolResult::Ok(); // S_FALSE: the category is empty
    IMoniker *pMoniker = nullptr;
    while (pEnum->Next(1, &pMoniker, nullptr) == S_OK)
    {
        CaptureDevice device;
        device.pMoniker.Attach(pMoniker);
        device.name = ReadFriendlyName(pMoniker);
        if (device.name.empty())
            device.name = L"(no name)";
        if (withFormats)
        {
            device.formatsRead = true;
            hr = ReadFormats(pMoniker, &device.formats);
            if (FAILED(hr))
                device.formatError = L"cannot be opened: " + DescribeHResult(hr);
        }
        pDevices->push_back(std::move(device));
    }
    return ToolResult::Ok();
}

ToolResult OpenCaptureDevice(const std::wstring &choice, IBaseFilter **ppFilter, std::wstring *pName)
{
    *ppFilter = nullptr;
    std::vector<CaptureDevice> devices;
    ToolResult r = ListCaptureDevices(false, &devices);
    if (!r)
        return r;
    if (devices.empty())
        return ToolResult(kExitInput,
                          L"--device " + choice + L": there is no video capture device on this system");

    std::vector<size_t> all;
    for (size_t i = 0; i < devices.size(); ++i)
        all.push_back(i);
    const bool isIndex = !choice.empty() && choice.find_first_not_of(L"0123456789") == std::wstring::npos;
    size_t chosen = devices.size();
    if (isIndex)
    {
        const unsigned long long index = choice.size() > 9 ? devices.size() : std::stoull(choice);
        if (index >= devices.size())
            return ToolResult(kExitInput,
                              Format(L"--device %ls: there is no device %ls; the devices are %ls",
                                     choice.c_str(), choice.c_str(), NameList(devices, all).c_str()));
        chosen = static_cast<size_t>(index);
    }
    else
    {
        std::vector<size_t> whole, partial;
        for (size_t i = 0; i < devices.size(); ++i)
        {
            if (SameText(devices[i].name, choice))
                whole.push_back(i);
            else if (ContainsText(devices[i].name, choice))
                partial.push_back(i);
        }
        const std::vector<size_t> &matches = whole.empty() ? partial : whole;
        if (matches.empty())
            return ToolResult(kExitInput, Format(L"--device %ls: no video capture device has that name; the "
                                                 L"devices are %ls",
                                                 choice.c_str(), NameList(devices, all).c_str()));
        if (matches.size() > 1)
            return ToolResult(kExitInput, Format(L"--device %ls: the name fits %ls; give the index instead",
                                                 choice.c_str(), NameList(devices, matches).c_str()));
        chosen = matches[0];
    }

    const CaptureDevice &device = devices[chosen];
    HRESULT hr =
        device.pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(ppFilter));
    if (FAILED(hr))
        return ToolResult(kExitInput, Format(L"cannot open the capture device \"%ls\": %ls",
                                             device.name.c_str(), DescribeHResult(hr).c_str()));
    *pName = device.name;
    return ToolResult::Ok();
}

HRESULT FindCapturePin(IBaseFilter *pFilter, IPin **ppPin)
{
    *ppPin = nullptr;
    CComPtr<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(&pEnum);
    if (FAILED(hr))
        return hr;
    IPin *pFirstOutput = nullptr;
    IPin *pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK)
    {
        PIN_DIRECTION dir;
        GUID category = GUID_NULL;
        if (FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        {
            pPin->Release();
            continue;
        }
        if (PinCategory(pPin, &category) && category == PIN_CATEGORY_CAPTURE)
        {
            if (pFirstOutput)
                pFirstOutput->Release();
            *ppPin = pPin;
            return S_OK;
        }
        if (!pFirstOutput)
            pFirstOutput = pPin;
        else
            pPin->Release();
    }
    if (!pFirstOutput)
        return VFW_E_NOT_FOUND;
    *ppPin = pFirstOutput;
    return S_OK;
}

std::wstring DescribeCaptureDevices(const std::vector<CaptureDevice> &devices)
{
    if (devices.empty())
        return L"no video capture devices found\n";
    std::wstring text = L"video capture devices (use --device INDEX or --device NAME):\n";
    const bool withFormats =
        std::any_of(devices.begin(), devices.end(), [](const CaptureDevice &d) { return d.formatsRead; });
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const CaptureDevice &d = devices[i];
        text += Format(L"%3zu  %ls\n", i, d.name.c_str());
        if (!withFormats)
            continue;
        if (!d.formatError.empty())
            text += L"       " + d.formatError + L"\n";
        else if (d.formats.empty())
            text += L"       (no formats offered)\n";
        for (const std::wstring &f : d.formats)
            text += L"       " + f + L"\n";
    }
    return text;
}
