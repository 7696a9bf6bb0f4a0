// The Add Settings page: edits the filter's settings record live through
// IQXVAdd. Apply makes the record on screen the restore point; closing the
// page without Apply writes the restore point back.
#pragma once

#include <windows.h>

#include "ComPtr.h"
#include "HelpLine.h"
#include "PropertyPage.h"
#include "QXVAddInterfaces.h"

class CAddSettingsPage : public CBasePropertyPage
{
  public:
    // The module's creation function (factory template entry 1).
    static CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    CAddSettingsPage(LPUNKNOWN pUnk, HRESULT *phr);

  protected:
    // CBasePropertyPage
    HRESULT OnConnect(IUnknown *pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  private:
    // Marks the page dirty and tells the frame, so that it can enable Apply.
    void SetDirty();
    // The record as the controls show it; fields without a control keep the filter's values.
    void ReadControls(_ADDATTRIBUTES *pRecord);
    // The edit's number brought into (low, high]: a number at or below low
    // becomes low, above high becomes high, and the text is rewritten then.
    int ClampEditValue(int nEditId, int nLow, int nHigh);

    INT_PTR OnCommand(int nId, int nCode);
    void OnCheckBox(int nId, const _ADDATTRIBUTES &current, bool *pbChanged);
    void OnFramesEdit(const _ADDATTRIBUTES &current, bool *pbChanged);
    void OnFactorEdit();
    void OnFrameCombo(const _ADDATTRIBUTES &current, bool *pbChanged);

    // Entries "0" to nFrames - 1 with the frames' factors as item data.
    void FillFrameCombo(const _ADDATTRIBUTES &record);
    void SetFactorSpin(int nFactor);
    void EnableSettingControls(bool bEnable);
    // On the page's timer: a record another caller wrote to the filter (an
    // application, the host's keys) is shown, as the page's own would be.
    void FollowFilter();

    CHelpLine m_HelpLine;
    BOOL m_bActive = FALSE;
    CComPtr<IQXVAdd> m_pQXVAdd;
    BOOL m_bFromFilter = FALSE;
    BOOL m_bUpdating = FALSE;
    _ADDATTRIBUTES m_Working{};
    _ADDATTRIBUTES m_Saved{};
};
