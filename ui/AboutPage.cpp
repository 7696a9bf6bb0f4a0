#include "AboutPage.h"

#include <ocidl.h>
#include <shellapi.h>
#include <strmif.h>

#include <new>

#include "ComPtr.h"
#include "PortalAddress.h"
#include "QXVAddInterfaces.h"
#include "resource.h"

#ifndef QX_PORTAL_ADDRESS
#error "QX_PORTAL_ADDRESS, the portal page address, is a build setting"
#endif

namespace
{

constexpr wchar_t kDefaultTitle[] = L"QUOR Multimedia Processor";
// The link's text colour: blue 230.
constexpr COLORREF kLinkColour = RGB(0, 0, 230);

static_assert(sizeof(QX_PORTAL_ADDRESS) + sizeof("?SrcOrigin=&Dest=/video-codec.htm") + 64 < MAX_PATH,
              "the portal address leaves room for the title");

void OpenWithShell(const char *pszUrl)
{
    // A failure to open the address is not reported.
    ShellExecuteA(nullptr, "open", pszUrl, "", "", SW_SHOW);
}

CAboutPage::UrlOpener g_pfnOpenUrl = OpenWithShell;

} // namespace

CUnknown *CAboutPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    auto *pPage = new (std::nothrow) CAboutPage(pUnk, phr);
    if (!pPage && phr)
        *phr = E_OUTOFMEMORY;
    return pPage;
}

CAboutPage::CAboutPage(LPUNKNOWN pUnk, HRESULT * /*phr*/)
    : CBasePropertyPage(nullptr, pUnk, IDD_ABOUT, IDS_ABOUT_TITLE)
{
}

CAboutPage::UrlOpener CAboutPage::SetUrlOpener(UrlOpener pfnOpen)
{
    const UrlOpener pfnPrevious = g_pfnOpenUrl;
    g_pfnOpenUrl = pfnOpen ? pfnOpen : OpenWithShell;
    return pfnPrevious;
}

HRESULT CAboutPage::OnConnect(IUnknown *pUnknown)
{
    // The title comes from the filter when it has one; any failure on the way
    // keeps the default. No reference is kept past this call.
    BSTR bstrTitle = nullptr;
    CComPtr<IBaseFilter> pFilter;
    if (SUCCEEDED(pFilter.QueryFrom(pUnknown, IID_IBaseFilter)))
    {
        CComPtr<IQXFilterTitle> pTitle;
        if (SUCCEEDED(pTitle.QueryFrom(pFilter.Get(), IID_IQXFilterTitle)) &&
            FAILED(pTitle->GetFilterTitle(&bstrTitle)))
            bstrTitle = nullptr;
    }

    const wchar_t *pszTitle = bstrTitle ? bstrTitle : kDefaultTitle;
    CopyTitleNarrow(pszTitle, CP_ACP, m_szTitle, sizeof(m_szTitle));
    // The address carries the title itself, not its narrow copy, so that the
    // portal receives every character.
    BuildPortalAddress(QX_PORTAL_ADDRESS, pszTitle, m_szUrl, sizeof(m_szUrl));
    SysFreeString(bstrTitle);
    return S_OK;
}

HRESULT CAboutPage::OnActivate()
{
    m_bHandCursor = FALSE;
    m_bLinkPressed = FALSE;
    return S_OK;
}

INT_PTR CAboutPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_SHOWWINDOW:
        SetDlgItemTextA(hwnd, IDC_ABOUT_TITLE, m_szTitle);
        return FALSE;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(hwnd, IDC_ABOUT_LINK))
        {
            const HDC hdc = reinterpret_cast<HDC>(wParam);
            SetTextColor(hdc, kLinkColour);
            SetBkMode(hdc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_SETCURSOR:
        return OnSetCursor(hwnd, reinterpret_cast<HWND>(wParam), HIWORD(lParam));
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

INT_PTR CAboutPage::OnSetCursor(HWND hwnd, HWND hwndUnder, UINT uMouseMsg)
{
    if (hwndUnder == GetDlgItem(hwnd, IDC_ABOUT_LINK))
    {
        const HCURSOR hcurPrevious = SetCursor(LoadCursorW(nullptr, IDC_HAND));
        if (!m_bHandCursor)
        {
            m_hcurSaved = hcurPrevious;
            m_bHandCursor = TRUE;
        }
        if (uMouseMsg == WM_LBUTTONDOWN)
        {
            m_bLinkPressed = TRUE;
        }
        else if (uMouseMsg == WM_LBUTTONUP && m_bLinkPressed)
        {
            m_bLinkPressed = FALSE;
            if (IsWebAddress(m_szUrl))
                g_pfnOpenUrl(m_szUrl);
        }
        // The message result TRUE tells the static that its cursor is set, so
        // it does not put its class cursor back; the static class stays as it is.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }

    if (m_bHandCursor)
    {
        SetCursor(m_hcurSaved);
        m_bHandCursor = FALSE;
    }
    if (uMouseMsg == WM_LBUTTONUP)
        m_bLinkPressed = FALSE;
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, FALSE);
    return TRUE;
}
