// The Add Settings page's life in a frame: Apply, closing without Apply,
// leaving and coming back, and a page without a filter.
#include <gtest/gtest.h>

#include "AddSettingsPageFixture.h"

using namespace add_settings_test;

// Follows the page through the calls a property frame makes and compares the filter's record after
// each stage. Edits reach the filter at once, so the page keeps a restore point: the record it
// found at first, replaced by the current one on Apply. Clearing the objects puts the restore
// point back if there are unapplied edits. The page also remembers its screen while it has no
// window, and both reactivation and a late Apply work from that memory and not from the filter.
TEST_F(AddSettingsPageTest, ApplyMakesTheScreenTheRestorePoint)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    Type(IDC_FRAMES_EDIT, L"6");
    SelectFrame(4);
    Type(IDC_FACTOR_EDIT, L"77");
    Click(IDC_PRESERVE_RATE);
    _ADDATTRIBUTES applied = start;
    applied.nFrames = 6;
    applied.nFactors[4] = 77;
    applied.nCurFrame = 4;
    applied.bPreserveFrameRate = 1;
    EXPECT_RECORD(m_Filter->Record(), applied);

    EXPECT_EQ(m_pPage->Apply(), S_OK);
    EXPECT_FALSE(Dirty());
    EXPECT_RECORD(m_Filter->Record(), applied);
    // The refill after Apply shows the applied record.
    EXPECT_EQ(Text(IDC_FRAMES_EDIT), L"6");
    EXPECT_EQ(ComboSelection(), 4);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"77");

    // Later edits closed without Apply go back to the applied record, not the first one.
    Click(IDC_AVERAGE);
    Type(IDC_FACTOR_EDIT, L"5");
    EXPECT_TRUE(Dirty());
    Close();
    EXPECT_RECORD(m_Filter->Record(), applied);
}

TEST_F(AddSettingsPageTest, ClosingWithoutApplyRestoresTheRecord)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    // Two clicks cancel each other, so the final record differs from the start only through the
    // edits that follow.
    Click(IDC_ENABLE);
    Click(IDC_ENABLE);
    Type(IDC_FRAMES_EDIT, L"9");
    Type(IDC_FACTOR_EDIT, L"150");
    Click(IDC_AVERAGE);
    // Makes sure there is something to restore; otherwise the check after closing would prove
    // nothing.
    EXPECT_FALSE(m_Filter->Record() == start);

    EXPECT_EQ(m_pPage->Deactivate(), S_OK);
    EXPECT_EQ(m_pPage->SetObjects(0, nullptr), S_OK);
    EXPECT_RECORD(m_Filter->Record(), start);
    EXPECT_FALSE(Dirty());
    Close();
}

TEST_F(AddSettingsPageTest, ClosingAnUntouchedPageWritesNothing)
{
    Open(StartRecord());
    Close();
    // Restoring is skipped as well when nothing was edited, so not even an identical record is
    // written.
    EXPECT_EQ(m_Filter->SetCalls(), 0);
}

TEST_F(AddSettingsPageTest, ReactivationShowsWhatWasOnScreen)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    Type(IDC_FRAMES_EDIT, L"6");
    SelectFrame(4);
    Type(IDC_FACTOR_EDIT, L"77");
    ASSERT_EQ(m_pPage->Deactivate(), S_OK);

    // Meanwhile someone else changes the filter: the page shows what the user left.
    _ADDATTRIBUTES other = start;
    other.nFrames = 3;
    other.nCurFrame = 1;
    // Writes to the filter directly, past the page, while the page has no window.
    m_Filter->SetAddAttributes(other);

    ASSERT_EQ(m_pPage->Activate(m_Parent.Handle(), &kPageRect, FALSE), S_OK);
    EXPECT_EQ(Text(IDC_FRAMES_EDIT), L"6");
    EXPECT_EQ(ComboSelection(), 4);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"77");
    // Six entries follow from the remembered frame count; the filter's record would give three.
    EXPECT_EQ(SendMessageW(Item(IDC_FRAME_COMBO), CB_GETCOUNT, 0, 0), 6);
    EXPECT_RECORD(m_Filter->Record(), other) << "showing the page writes nothing";
}

TEST_F(AddSettingsPageTest, ApplyAfterLeavingThePageAppliesWhatWasOnScreen)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    Type(IDC_FRAMES_EDIT, L"6");
    SelectFrame(4);
    Type(IDC_FACTOR_EDIT, L"77");
    Click(IDC_AVERAGE);
    ASSERT_EQ(m_pPage->Deactivate(), S_OK);

    _ADDATTRIBUTES other = start;
    other.nFrames = 3;
    m_Filter->SetAddAttributes(other);

    // There is no dialog to read at this point, so the values come from what was kept on
    // Deactivate. The outside change to 3 frames is overwritten with 6.
    EXPECT_EQ(m_pPage->Apply(), S_OK);
    _ADDATTRIBUTES onScreen = start;
    onScreen.nFrames = 6;
    onScreen.nCurFrame = 4;
    onScreen.nFactors[4] = 77;
    onScreen.bAverage = 1;
    EXPECT_RECORD(m_Filter->Record(), onScreen);
    EXPECT_FALSE(Dirty());
    Close();
    EXPECT_RECORD(m_Filter->Record(), onScreen) << "the applied record is the restore point";
}

TEST_F(AddSettingsPageTest, WithoutAFilterThePageKeepsTheTemplate)
{
    CPlainObject plain;
    // A page of its own and not the fixture's, because Open expects a filter; the test therefore
    // undoes its steps itself at the end.
    CComPtr<IPropertyPage> pPage = CreatePage(&CAddSettingsPage::CreateInstance);
    ASSERT_EQ(pPage->SetPageSite(&m_Site), S_OK);
    IUnknown *pUnk = &plain;
    EXPECT_EQ(pPage->SetObjects(1, &pUnk), E_NOINTERFACE);
    // The refused object must not stay referenced.
    EXPECT_EQ(plain.RefCount(), 1u);

    ASSERT_EQ(pPage->Activate(m_Parent.Handle(), &kPageRect, FALSE), S_OK);
    EXPECT_EQ(Text(IDC_FRAMES_EDIT), L"");
    EXPECT_EQ(SendMessageW(Item(IDC_FRAME_COMBO), CB_GETCOUNT, 0, 0), 0);
    // The controls still react, but with no filter behind them an edit neither marks the page
    // dirty nor notifies the site.
    Click(IDC_ENABLE);
    Type(IDC_FACTOR_EDIT, L"50");
    EXPECT_EQ(pPage->IsPageDirty(), S_FALSE);
    EXPECT_EQ(m_Site.DirtyCalls(), 0);
    EXPECT_EQ(pPage->Apply(), S_OK);
    EXPECT_EQ(pPage->Deactivate(), S_OK);
    EXPECT_EQ(pPage->SetPageSite(nullptr), S_OK);
}

TEST_F(AddSettingsPageTest, ObjectsClearedWhileShownLeaveTheFilterAlone)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    Type(IDC_FACTOR_EDIT, L"42");
    // Some frames clear the objects before they deactivate the page.
    EXPECT_EQ(m_pPage->SetObjects(0, nullptr), S_OK);
    // The unapplied 42 is taken back as soon as the objects are cleared, while the dialog is still
    // on the screen.
    EXPECT_RECORD(m_Filter->Record(), start);
    EXPECT_EQ(m_Filter->RefCount(), 1u);
    // From here on edits change only the controls: the page has given up its reference to the
    // filter, so they must not reach the record.
    Click(IDC_AVERAGE);
    Type(IDC_FRAMES_EDIT, L"7");
    EXPECT_RECORD(m_Filter->Record(), start);
    EXPECT_EQ(m_pPage->Deactivate(), S_OK);
}
