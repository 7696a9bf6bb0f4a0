#include "PropertyPage.h"

#include <cwchar>

#include "ModuleInstance.h"

namespace
{

// A dialog procedure that handles nothing, for the throwaway copy of the
// template that GetPageInfo measures.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

} // namespace

CBasePropertyPage::CBasePropertyPage(const char *pName, IUnknown *pUnk, int nDialogId, int nTitleId)
    : CUnknown(pName, pUnk)
    , m_nDialogId(nDialogId)
    , m_nTitleId(nTitleId)
{
}

CBasePropertyPage::~CBasePropertyPage()
{
    // A frame may release the page without deactivating it first. The dialog
    // must not call back into an object that is going away.
    if (m_hwnd)
    {
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite *pPageSite)
{
    if (pPageSite)
    {
        if (m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        return S_OK;
    }
    if (!m_pPageSite)
        return E_UNEXPECTED;
    m_pPageSite.Release();
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/)
{
    if (!pRect)
        return E_POINTER;
    if (m_hwnd)
        return E_UNEXPECTED;

    HWND hwnd = CreateDialogParamW(QxModuleInstance(), MAKEINTRESOURCEW(m_nDialogId), hWndParent, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!hwnd)
    {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
    }
    m_hwnd = hwnd;
    SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);

    const HRESULT hr = OnActivate();
    if (FAILED(hr))
    {
        SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return hr;
    }
    return Move(pRect);
}

STDMETHODIMP CBasePropertyPage::Deactivate()
{
    if (!m_hwnd)
        return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePropertyPage::MeasureDialog(SIZE *pSize) const
{
    // The template's size in pixels depends on its font; a hidden copy of the
    // dialog gives it exactly as the frame will see it.
    HWND hwnd = CreateDialogParamW(QxModuleInstance(), MAKEINTRESOURCEW(m_nDialogId), GetDesktopWindow(),
                                   MeasureProc, 0);
    if (!hwnd)
    {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    DestroyWindow(hwnd);
    pSize->cx = rc.right - rc.left;
    pSize->cy = rc.bottom - rc.top;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO *pPageInfo)
{
    if (!pPageInfo)
        return E_POINTER;

    SIZE size{};
    HRESULT hr = MeasureDialog(&size);
    if (FAILED(hr))
        return hr;

    // With a zero buffer size LoadString hands out the resource text itself,
    // so a title of any length fits.
    const wchar_t *pResource = nullptr;
    const int cch = LoadStringW(QxModuleInstance(), m_nTitleId, reinterpret_cast<LPWSTR>(&pResource), 0);
    const size_t cchTitle = (cch > 0 && pResource) ? static_cast<size_t>(cch) : 0;
    auto *pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc((cchTitle + 1) * sizeof(OLECHAR)));
    if (!pszTitle)
        return E_OUTOFMEMORY;
    if (cchTitle)
        wmemcpy(pszTitle, pResource, cchTitle);
    pszTitle[cchTitle] = L'\0';

    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown **ppUnk)
{
    if (cObjects == 0)
    {
        if (!m_bObjectSet)
            return S_OK;
        m_bObjectSet = false;
        return OnDisconnect();
    }
    // The pages edit one object at a time.
    if (cObjects > 1)
        return E_UNEXPECTED;
    if (!ppUnk || !ppUnk[0])
        return E_POINTER;

    if (m_bObjectSet)
    {
        m_bObjectSet = false;
        OnDisconnect();
    }
    const HRESULT hr = OnConnect(ppUnk[0]);
    if (FAILED(hr))
        return hr;
    m_bObjectSet = true;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow)
{
    if (!m_hwnd)
        return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE)
        return E_INVALIDARG;
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT pRect)
{
    if (!pRect)
        return E_POINTER;
    if (!m_hwnd)
        return E_UNEXPECTED;
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty()
{
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePropertyPage::Apply()
{
    if (!m_bDirty)
        return S_OK;
    if (!m_bObjectSet)
        return E_UNEXPECTED;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr))
        m_bDirty = FALSE;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR /*pszHelpDir*/)
{
    // No help of our own: the frame falls back on the page information,
    // which names no help file.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG *pMsg)
{
    if (!pMsg)
        return E_POINTER;
    // The page has no accelerators; the frame's dialog navigation reaches
    // its controls through WS_EX_CONTROLPARENT.
    return E_NOTIMPL;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown *)
{
    return S_OK;
}

HRESULT CBasePropertyPage::OnDisconnect()
{
    return S_OK;
}

HRESULT CBasePropertyPage::OnActivate()
{
    return S_OK;
}

HRESULT CBasePropertyPage::OnDeactivate()
{
    return S_OK;
}

HRESULT CBasePropertyPage::OnApplyChanges()
{
    return S_OK;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_STYLECHANGING && static_cast<int>(wParam) == GWL_EXSTYLE)
        reinterpret_cast<STYLESTRUCT *>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
    return FALSE;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_INITDIALOG)
    {
        auto *pPage = reinterpret_cast<CBasePropertyPage *>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        pPage->m_hwnd = hwnd;
        return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    }
    // Messages before WM_INITDIALOG (the dialog's font) and after the page
    // let go of its dialog find no page.
    auto *pPage = reinterpret_cast<CBasePropertyPage *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!pPage)
        return FALSE;
    return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}
