// The About page: the title of the filter it was opened for, the maker's
// notice lines and a link that opens the maker's web portal.
#pragma once

#include <windows.h>

#include "PropertyPage.h"

class CAboutPage : public CBasePropertyPage
{
  public:
    // The module's creation function (factory template entry 2).
    static CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    CAboutPage(LPUNKNOWN pUnk, HRESULT *phr);

    // How a click on the link opens its address. The default hands it to the
    // shell; tests put in one that records it. Returns the one it replaces.
    using UrlOpener = void (*)(const char *pszUrl);
    static UrlOpener SetUrlOpener(UrlOpener pfnOpen);

  protected:
    // CBasePropertyPage
    HRESULT OnConnect(IUnknown *pUnknown) override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  private:
    INT_PTR OnSetCursor(HWND hwnd, HWND hwndUnder, UINT uMouseMsg);

    char m_szTitle[MAX_PATH] = "";
    char m_szUrl[MAX_PATH] = "";
    HCURSOR m_hcurSaved = nullptr;
    BOOL m_bHandCursor = FALSE;
    BOOL m_bLinkPressed = FALSE;
};
