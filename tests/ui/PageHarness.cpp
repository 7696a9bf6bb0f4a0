/*
 * Supplies the page tests with the two things a property page needs around it, a site and a parent
 * window, and with helpers that read and work the dialog's controls. A test creates the page with
 * CreatePage, activates it on a CParentWindow, finds the dialog with PageDialog and then passes
 * that handle to the item helpers. Input is sent straight to the controls with SendMessage, so its
 * effects are complete when a helper returns.
 */
#include "PageHarness.h"

#include <gtest/gtest.h>

STDMETHODIMP CFakePageSite::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IPropertyPageSite)
        return E_NOINTERFACE;
    *ppv = static_cast<IPropertyPageSite *>(this);
    // The count is for the tests to compare. Release deletes nothing, because the test owns the
    // site as a plain object.
    AddRef();
    return S_OK;
}

STDMETHODIMP CFakePageSite::OnStatusChange(DWORD dwFlags)
{
    if (dwFlags == PROPPAGESTATUS_DIRTY)
        ++m_cDirty;
    else
        ++m_cOther;
    return S_OK;
}

STDMETHODIMP CFakePageSite::GetLocaleID(LCID *pLocaleID)
{
    if (!pLocaleID)
        return E_POINTER;
    *pLocaleID = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    return S_OK;
}

STDMETHODIMP CFakePageSite::GetPageContainer(IUnknown **ppUnk)
{
    if (ppUnk)
        *ppUnk = nullptr;
    return E_NOTIMPL;
}

namespace
{

const wchar_t kParentClass[] = L"QxPageTestParent";

void RegisterParentClass()
{
    // A window class is registered once per process, while many tests create a parent window.
    static bool s_bRegistered = false;
    if (s_bRegistered)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows takes a system colour as a class brush when one is added to its index, so that index
    // zero differs from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kParentClass;
    RegisterClassW(&wc);
    s_bRegistered = true;
}

} // namespace

CParentWindow::CParentWindow()
{
    RegisterParentClass();
    m_hwnd = CreateWindowExW(0, kParentClass, L"Page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 480, 340,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

CParentWindow::~CParentWindow()
{
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

CComPtr<IPropertyPage> CreatePage(CreateFunction pfnCreate)
{
    HRESULT hr = S_OK;
    CUnknown *pObject = pfnCreate(nullptr, &hr);
    CComPtr<IPropertyPage> pPage;
    // On failure the caller gets an empty pointer, and an object that was made all the same is
    // deleted directly, as it has no reference to release.
    if (!pObject || FAILED(hr))
    {
        ADD_FAILURE() << "page not created, hr " << std::hex << hr;
        delete pObject;
        return pPage;
    }
    // The creation function hands out an object without a reference.
    pObject->NonDelegatingAddRef();
    pObject->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void **>(&pPage));
    pObject->NonDelegatingRelease();
    return pPage;
}

HWND PageDialog(HWND hwndParent)
{
    return GetWindow(hwndParent, GW_CHILD);
}

std::wstring WindowText(HWND hwnd)
{
    wchar_t szText[512] = L"";
    GetWindowTextW(hwnd, szText, ARRAYSIZE(szText));
    return szText;
}

std::wstring ItemText(HWND hwndDialog, int nId)
{
    return WindowText(GetDlgItem(hwndDialog, nId));
}

void SetItemText(HWND hwndDialog, int nId, const wchar_t *pszText)
{
    // An edit control tells its dialog about WM_SETTEXT with EN_CHANGE, as it does for typing, so
    // the page reacts to the new text.
    SendMessageW(GetDlgItem(hwndDialog, nId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pszText));
}

void PointAt(HWND hwndUnder, UINT uMouseMsg)
{
    SendMessageW(hwndUnder, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwndUnder),
                 MAKELPARAM(HTCLIENT, uMouseMsg));
}

void ClickSpinArrow(HWND hwndSpin, bool bUp)
{
    RECT rc{};
    GetClientRect(hwndSpin, &rc);
    const int x = (rc.right - rc.left) / 2;
    // The arrows share the height: in a control 20 pixels high, y is 5 for the upper arrow and 15
    // for the lower.
    const int y = bUp ? (rc.bottom - rc.top) / 4 : (rc.bottom - rc.top) * 3 / 4;
    SendMessageW(hwndSpin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(hwndSpin, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

std::vector<HWND> ChildWindows(HWND hwndDialog)
{
    std::vector<HWND> children;
    for (HWND hwnd = GetWindow(hwndDialog, GW_CHILD); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT))
        children.push_back(hwnd);
    return children;
}
