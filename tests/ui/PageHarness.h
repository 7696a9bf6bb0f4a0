// What the page tests share: a page site that counts status changes, a parent
// window, and the page driven through IPropertyPage as a frame drives it.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "Unknown.h"

class CFakePageSite : public IPropertyPageSite
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(LCID *pLocaleID) override;
    STDMETHODIMP GetPageContainer(IUnknown **ppUnk) override;
    STDMETHODIMP TranslateAccelerator(MSG *) override { return S_FALSE; }

    ULONG RefCount() const { return m_cRef; }
    int DirtyCalls() const { return m_cDirty; }
    int OtherCalls() const { return m_cOther; }

  private:
    ULONG m_cRef = 1;
    int m_cDirty = 0;
    int m_cOther = 0;
};

// A visible top-level window for the pages, destroyed with the object.
class CParentWindow
{
  public:
    CParentWindow();
    ~CParentWindow();
    HWND Handle() const { return m_hwnd; }

  private:
    HWND m_hwnd = nullptr;
};

using CreateFunction = CUnknown *(*)(LPUNKNOWN, HRESULT *);

// Creates a page through its creation function and holds its IPropertyPage.
CComPtr<IPropertyPage> CreatePage(CreateFunction pfnCreate);

// The page's dialog: the parent's only child while the page is active.
HWND PageDialog(HWND hwndParent);

constexpr RECT kPageRect = {0, 0, 400, 260};

std::wstring WindowText(HWND hwnd);
std::wstring ItemText(HWND hwndDialog, int nId);
void SetItemText(HWND hwndDialog, int nId, const wchar_t *pszText);

// The window under the cursor reports a mouse message (WM_MOUSEMOVE,
// WM_LBUTTONDOWN, WM_LBUTTONUP) as the system does: WM_SETCURSOR to that
// window, whose default handling asks its parent first.
void PointAt(HWND hwndUnder, UINT uMouseMsg = WM_MOUSEMOVE);

// A click on the upper or lower arrow of an up-down control.
void ClickSpinArrow(HWND hwndSpin, bool bUp);

// Children of a dialog in creation (tab) order.
std::vector<HWND> ChildWindows(HWND hwndDialog);
