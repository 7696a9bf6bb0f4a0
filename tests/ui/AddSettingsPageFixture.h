// The Add Settings page under test: a page opened by hand as a frame opens
// it, on a stand-in filter with the engine's rules, and helpers that drive its
// controls with real messages.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "AddSettingsPage.h"
#include "FakeFilter.h"
#include "PageHarness.h"
#include "resource.h"

namespace add_settings_test
{

// Four frames with factors 10, 20, ... so that every slot is told apart; frame 2 selected.
inline _ADDATTRIBUTES StartRecord()
{
    _ADDATTRIBUTES r{};
    r.bEnable = 1;
    r.nFrames = 4;
    for (int i = 0; i < 10; ++i)
        r.nFactors[i] = 10 * (i + 1);
    r.nCurFrame = 2;
    return r;
}

inline constexpr int kSettingControls[] = {IDC_FRAMES_EDIT, IDC_FRAMES_SPIN, IDC_FRAME_COMBO,
                                           IDC_FACTOR_EDIT, IDC_FACTOR_SPIN, IDC_PRESERVE_RATE,
                                           IDC_AVERAGE};

class AddSettingsPageTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        Close();
        EXPECT_EQ(m_Filter->RefCount(), 1u) << "the page holds no filter reference after closing";
        EXPECT_EQ(m_Site.RefCount(), 1u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), 1) << "only the test's filter is left";
    }

    // Opens a new page, as a frame does, on a filter holding `record` as stored.
    void Open(const _ADDATTRIBUTES &record)
    {
        Close();
        m_Filter->StoreRaw(record);
        m_pPage.Attach(CreatePage(&CAddSettingsPage::CreateInstance).Detach());
        ASSERT_TRUE(m_pPage);
        ASSERT_EQ(m_pPage->SetPageSite(&m_Site), S_OK);
        IUnknown *pUnk = m_Filter->Unknown();
        ASSERT_EQ(m_pPage->SetObjects(1, &pUnk), S_OK);
        ASSERT_EQ(m_pPage->Activate(m_Parent.Handle(), &kPageRect, FALSE), S_OK);
        ASSERT_EQ(m_pPage->Show(SW_SHOW), S_OK);
        m_cDirtyAtOpen = m_Site.DirtyCalls();
    }

    // Closes the page as a frame does, with no Apply.
    void Close()
    {
        if (!m_pPage)
            return;
        if (Dlg())
        {
            EXPECT_EQ(m_pPage->Deactivate(), S_OK);
        }
        EXPECT_EQ(m_pPage->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(m_pPage->SetPageSite(nullptr), S_OK);
        m_pPage.Release();
    }

    HWND Dlg() const { return PageDialog(m_Parent.Handle()); }
    HWND Item(int nId) const { return GetDlgItem(Dlg(), nId); }
    std::wstring Text(int nId) const { return ItemText(Dlg(), nId); }
    bool Checked(int nId) const { return IsDlgButtonChecked(Dlg(), nId) == BST_CHECKED; }
    bool Dirty() const { return m_pPage->IsPageDirty() == S_OK; }
    int NewDirtyCalls() const { return m_Site.DirtyCalls() - m_cDirtyAtOpen; }
    void Click(int nId) { SendMessageW(Item(nId), BM_CLICK, 0, 0); }
    void Type(int nId, const wchar_t *pszText) { SetItemText(Dlg(), nId, pszText); }
    LRESULT ComboSelection() const { return SendMessageW(Item(IDC_FRAME_COMBO), CB_GETCURSEL, 0, 0); }

    // Selects a frame as the user does: the combo changes its selection and
    // tells the page with CBN_SELCHANGE.
    void SelectFrame(int nIndex)
    {
        SendMessageW(Item(IDC_FRAME_COMBO), CB_SETCURSEL, nIndex, 0);
        SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_FRAME_COMBO, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Item(IDC_FRAME_COMBO)));
    }

    // The combo's entries as "text=data" pairs.
    std::vector<std::wstring> ComboEntries() const
    {
        std::vector<std::wstring> entries;
        HWND hwndCombo = Item(IDC_FRAME_COMBO);
        const LRESULT cEntries = SendMessageW(hwndCombo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < cEntries; ++i)
        {
            wchar_t szText[16] = L"";
            SendMessageW(hwndCombo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(szText));
            const LRESULT nData = SendMessageW(hwndCombo, CB_GETITEMDATA, i, 0);
            entries.push_back(std::wstring(szText) + L"=" + std::to_wstring(nData));
        }
        return entries;
    }

    static std::vector<std::wstring> EntriesFor(const _ADDATTRIBUTES &r, int nFrames)
    {
        std::vector<std::wstring> entries;
        for (int i = 0; i < nFrames; ++i)
            entries.push_back(std::to_wstring(i) + L"=" + std::to_wstring(r.nFactors[i]));
        return entries;
    }

    CParentWindow m_Parent;
    CFakeFilter m_Filter;
    CFakePageSite m_Site;
    CComPtr<IPropertyPage> m_pPage;
    int m_cDirtyAtOpen = 0;
};

} // namespace add_settings_test

#define EXPECT_RECORD(actual, expected)                                                                      \
    EXPECT_TRUE((actual) == (expected)) << Describe(actual) << "\nwanted " << Describe(expected)
