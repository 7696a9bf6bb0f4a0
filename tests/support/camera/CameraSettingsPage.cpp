/*
 * Shows the size, rate and frame duration that a capture pin is set to. Connecting finds the pin
 * by its name and keeps its stream configuration interface until disconnecting; activating reads
 * the format through it and fills two dialog fields.
 */
#include "CameraSettingsPage.h"

#include <cwchar>

#include "CameraResource.h"

CUnknown *CCameraSettingsPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    auto *pPage = new (std::nothrow) CCameraSettingsPage(pUnk, phr);
    if (!pPage && phr)
        *phr = E_OUTOFMEMORY;
    return pPage;
}

CCameraSettingsPage::CCameraSettingsPage(LPUNKNOWN pUnk, HRESULT *)
    : CBasePropertyPage("Test camera settings", pUnk, IDD_CAMERA_SETTINGS, IDS_CAMERA_SETTINGS_TITLE)
{
}

HRESULT CCameraSettingsPage::OnConnect(IUnknown *pUnknown)
{
    CComPtr<IBaseFilter> pFilter;
    HRESULT hr = pFilter.QueryFrom(pUnknown, IID_IBaseFilter);
    CComPtr<IPin> pPin;
    // Each step runs only if the one before succeeded, so a null pointer is never followed.
    if (SUCCEEDED(hr))
        hr = pFilter->FindPin(L"Capture", &pPin);
    if (SUCCEEDED(hr))
        hr = m_pConfig.QueryFrom(pPin.Get(), IID_IAMStreamConfig);
    return hr;
}

HRESULT CCameraSettingsPage::OnDisconnect()
{
    m_pConfig.Release();
    return S_OK;
}

HRESULT CCameraSettingsPage::OnActivate()
{
    AM_MEDIA_TYPE *pmt = nullptr;
    // Without a format the page still opens, with its fields left as they are.
    if (!m_pConfig || FAILED(m_pConfig->GetFormat(&pmt)) || !pmt)
        return S_OK;
    if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    {
        const auto *pVih = reinterpret_cast<const VIDEOINFOHEADER *>(pmt->pbFormat);
        wchar_t text[64];
        // A frame time of 333333 gives "30 frames/s" here and "33.3 ms" below; zero is kept out of
        // the division.
        std::swprintf(text, 64, L"%ldx%ld, %.4g frames/s", static_cast<long>(pVih->bmiHeader.biWidth),
                      static_cast<long>(pVih->bmiHeader.biHeight),
                      pVih->AvgTimePerFrame ? 1e7 / static_cast<double>(pVih->AvgTimePerFrame) : 0.0);
        SetDlgItemTextW(m_hwnd, IDC_CAMERA_FORMAT, text);
        std::swprintf(text, 64, L"%.1f ms", static_cast<double>(pVih->AvgTimePerFrame) / 1e4);
        SetDlgItemTextW(m_hwnd, IDC_CAMERA_EXPOSURE, text);
    }
    // GetFormat hands over an allocated type, freed here whether or not it could be shown.
    DeleteMediaType(pmt);
    return S_OK;
}
