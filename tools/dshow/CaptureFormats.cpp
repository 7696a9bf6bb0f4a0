#include "CaptureFormats.h"

#include <cmath>
#include <cwctype>

#include "ComPtr.h"
#include "TextOut.h"
#include "VideoFormat.h"

namespace
{

REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE &mt)
{
    if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        return reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->AvgTimePerFrame;
    return 0;
}

bool FormatOf(const AM_MEDIA_TYPE &mt, CaptureFormat *pFormat)
{
    // "video RGB24 160x120": the subtype and the size, as everywhere in the tool.
    const std::wstring text = DescribeMediaType(mt);
    if (text.compare(0, 6, L"video ") != 0)
        return false;
    const size_t space = text.find(L' ', 6);
    pFormat->subtype = text.substr(6, space == std::wstring::npos ? std::wstring::npos : space - 6);
    if (space != std::wstring::npos &&
        swscanf(text.c_str() + space + 1, L"%ldx%ld", &pFormat->width, &pFormat->height) != 2)
        pFormat->width = pFormat->height = 0;
    pFormat->frameTime = FrameTimeOf(mt);
    return true;
}

bool SameFormat(const CaptureFormat &a, const CaptureFormat &b)
{
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height && a.frameTime == b.frameTime;
}

void AddFormat(std::vector<CaptureFormat> *pFormats, const CaptureFormat &format)
{
    for (const CaptureFormat &f : *pFormats)
        if (SameFormat(f, format))
            return;
    pFormats->push_back(format);
}

std::wstring Rate(REFERENCE_TIME t)
{
    return Format(L"%.4g", 1e7 / static_cast<double>(t));
}

bool SameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring Offered(const std::vector<CaptureFormat> &formats)
{
    std::wstring text;
    for (const CaptureFormat &f : formats)
        text += (text.empty() ? L"" : L"; ") + f.Describe();
    return text.empty() ? std::wstring(L"no format") : text;
}

} // namespace

std::wstring CaptureFormat::Describe() const
{
    std::wstring text = Format(L"%ls %ldx%ld", subtype.c_str(), width, height);
    if (frameTime > 0)
        text += L", " + Rate(frameTime) + L" frames/s";
    if (minFrameTime > 0 && maxFrameTime > 0 && minFrameTime != maxFrameTime)
        text += L" (" + Rate(maxFrameTime) + L" to " + Rate(minFrameTime) + L" frames/s)";
    return text;
}

bool CaptureFormat::CoversFrameTime(REFERENCE_TIME t) const
{
    if (minFrameTime > 0 && maxFrameTime > 0)
        return t >= minFrameTime && t <= maxFrameTime;
    return frameTime > 0 && std::llabs(t - frameTime) <= frameTime / 1000;
}

HRESULT ReadCaptureFormats(IPin *pPin, std::vector<CaptureFormat> *pFormats)
{
    CComPtr<IAMStreamConfig> pConfig;
    int count = 0, size = 0;
    if (SUCCEEDED(pConfig.QueryFrom(pPin, IID_IAMStreamConfig)) &&
        SUCCEEDED(pConfig->GetNumberOfCapabilities(&count, &size)) &&
        size >= static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
    {
        std::vector<BYTE> caps(static_cast<size_t>(size));
        for (int i = 0; i < count; ++i)
        {
            AM_MEDIA_TYPE *pmt = nullptr;
            if (FAILED(pConfig->GetStreamCaps(i, &pmt, caps.data())) || !pmt)
                continue;
            CaptureFormat format;
            if (FormatOf(*pmt, &format))
            {
                const auto *pCaps = reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS *>(caps.data());
                format.minFrameTime = pCaps->MinFrameInterval;
                format.maxFrameTime = pCaps->MaxFrameInterval;
                format.capsIndex = i;
                AddFormat(pFormats, format);
            }
            DeleteMediaType(pmt);
        }
    }
    CComPtr<IEnumMediaTypes> pEnum;
    if (SUCCEEDED(pPin->EnumMediaTypes(&pEnum)))
    {
        AM_MEDIA_TYPE *pmt = nullptr;
        while (pEnum->Next(1, &pmt, nullptr) == S_OK)
        {
            CaptureFormat format;
            bool known = false;
            if (FormatOf(*pmt, &format))
            {
                for (const CaptureFormat &f : *pFormats)
                    known = known || (f.subtype == format.subtype && f.width == format.width &&
                                      f.height == format.height && f.capsIndex >= 0);
                if (!known)
                    AddFormat(pFormats, format);
            }
            DeleteMediaType(pmt);
        }
    }
    return S_OK;
}

bool ParseDeviceFormat(const std::wstring &text, DeviceFormatChoice *pChoice)
{
    DeviceFormatChoice c;
    std::wstring rest = text;
    const size_t colon = rest.find(L':');
    if (colon != std::wstring::npos)
    {
        c.subtype = rest.substr(colon + 1);
        rest.erase(colon);
        if (c.subtype.empty())
            return false;
        for (wchar_t ch : c.subtype)
            if (!std::iswalnum(ch))
                return false;
    }
    const size_t at = rest.find(L'@');
    if (at != std::wstring::npos)
    {
        const std::wstring rate = rest.substr(at + 1);
        rest.erase(at);
        wchar_t *end = nullptr;
        c.rate = std::wcstod(rate.c_str(), &end);
        if (rate.empty() || *end || !(c.rate > 0) || c.rate > 1000)
            return false;
    }
    const size_t x = rest.find(L'x');
    if (x == std::wstring::npos || x == 0 || x + 1 >= rest.size() ||
        rest.find_first_not_of(L"0123456789x") != std::wstring::npos ||
        rest.find(L'x', x + 1) != std::wstring::npos || x > 5 || rest.size() - x - 1 > 5)
        return false;
    c.width = std::wcstol(rest.c_str(), nullptr, 10);
    c.height = std::wcstol(rest.c_str() + x + 1, nullptr, 10);
    if (c.width <= 0 || c.height <= 0)
        return false;
    *pChoice = c;
    return true;
}

ToolResult ChooseCaptureFormat(IPin *pPin, const std::wstring &deviceName, const std::wstring &text,
                               const DeviceFormatChoice &choice)
{
    std::vector<CaptureFormat> formats;
    (void)ReadCaptureFormats(pPin, &formats);
    const REFERENCE_TIME wanted =
        choice.rate > 0 ? static_cast<REFERENCE_TIME>(std::llround(1e7 / choice.rate)) : 0;
    const CaptureFormat *pChosen = nullptr;
    for (const CaptureFormat &f : formats)
        if (f.width == choice.width && f.height == choice.height &&
            (choice.subtype.empty() || SameText(f.subtype, choice.subtype)) &&
            (!wanted || f.CoversFrameTime(wanted)))
        {
            pChosen = &f;
            break;
        }
    if (!pChosen)
        return ToolResult(kExitInput,
                          Format(L"--device-format %ls: the device \"%ls\" does not offer it; it offers %ls",
                                 text.c_str(), deviceName.c_str(), Offered(formats).c_str()));
    CComPtr<IAMStreamConfig> pConfig;
    HRESULT hr = pConfig.QueryFrom(pPin, IID_IAMStreamConfig);
    if (FAILED(hr) || pChosen->capsIndex < 0)
        return ToolResult(kExitInput,
                          Format(L"--device-format %ls: the device \"%ls\" offers no choice of format "
                                 L"(it has no stream configuration); it sends %ls",
                                 text.c_str(), deviceName.c_str(), Offered(formats).c_str()));
    std::vector<BYTE> caps(sizeof(VIDEO_STREAM_CONFIG_CAPS) * 4);
    AM_MEDIA_TYPE *pmt = nullptr;
    hr = pConfig->GetStreamCaps(pChosen->capsIndex, &pmt, caps.data());
    if (SUCCEEDED(hr) && pmt)
    {
        if (wanted && pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
            reinterpret_cast<VIDEOINFOHEADER *>(pmt->pbFormat)->AvgTimePerFrame = wanted;
        hr = pConfig->SetFormat(pmt);
        DeleteMediaType(pmt);
    }
    if (FAILED(hr))
        return ToolResult(kExitInput, Format(L"--device-format %ls: the device \"%ls\" refused %ls: %ls",
                                             text.c_str(), deviceName.c_str(), pChosen->Describe().c_str(),
                                             DescribeHResult(hr).c_str()));
    return ToolResult::Ok();
}
