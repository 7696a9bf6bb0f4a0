// Property-page base: IPropertyPage over a child dialog made from a template
// in this module's resources, with the page site, the dirty flag and six
// operations for the page to override.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "ComPtr.h"
#include "Unknown.h"

class CBasePropertyPage
    : public IPropertyPage
    , public CUnknown
{
  public:
    // nDialogId names the page's dialog template, nTitleId the string with the
    // page's tab title; both are resources of this module.
    CBasePropertyPage(const char *pName, IUnknown *pUnk, int nDialogId, int nTitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite *pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO *pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown **ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG *pMsg) override;

  protected:
    // SetObjects with one object; a failure leaves the page without an object.
    virtual HRESULT OnConnect(IUnknown *pUnknown);
    // SetObjects with none, or before another object is set, while one is set.
    virtual HRESULT OnDisconnect();
    // Activate, after the dialog has been created and before it is moved and shown.
    virtual HRESULT OnActivate();
    // Deactivate, before the dialog is destroyed.
    virtual HRESULT OnDeactivate();
    // Apply, while the page is dirty; a success clears the dirty flag.
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog from WM_INITDIALOG on; the result is the
    // dialog procedure's. The base keeps WS_EX_CONTROLPARENT set, so that the
    // frame's keyboard navigation enters the page, and leaves the rest to the
    // dialog manager's default handling.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr; // the page's dialog while the page is active
    CComPtr<IPropertyPageSite> m_pPageSite;
    BOOL m_bDirty = FALSE;
    bool m_bObjectSet = false;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    HRESULT MeasureDialog(SIZE *pSize) const;

    const int m_nDialogId;
    const int m_nTitleId;
};
