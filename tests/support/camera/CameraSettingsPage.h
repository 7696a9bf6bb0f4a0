// The test camera's own settings page, as a camera driver brings one: the
// format the capture pin is set to and the exposure (one frame duration).
#pragma once

#include "BaseClasses.h"
#include "ComPtr.h"
#include "PropertyPage.h"

class CCameraSettingsPage : public CBasePropertyPage
{
  public:
    static CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
    CCameraSettingsPage(LPUNKNOWN pUnk, HRESULT *phr);

  protected:
    // CBasePropertyPage
    HRESULT OnConnect(IUnknown *pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;

  private:
    CComPtr<IAMStreamConfig> m_pConfig;
};
