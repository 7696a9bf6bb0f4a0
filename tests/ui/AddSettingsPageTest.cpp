// The Add Settings page's controls against a stand-in filter: what each
// control writes to the filter, clamping, the frame list, the help line.
#include <gtest/gtest.h>

#include "AddSettingsPageFixture.h"

using namespace add_settings_test;

TEST_F(AddSettingsPageTest, OpensShowingTheFiltersRecord)
{
    struct Case
    {
        const char *pszName;
        _ADDATTRIBUTES record;
        int nSelected;
        const wchar_t *pszFactor;
        bool bInputsEnabled;
    };
    _ADDATTRIBUTES beyond = StartRecord();
    beyond.nCurFrame = 7;
    _ADDATTRIBUTES negative = StartRecord();
    negative.nCurFrame = -1;
    _ADDATTRIBUTES disabled = StartRecord();
    // The three flags are the opposite of those in StartRecord, so each check box is seen both
    // checked and unchecked.
    disabled.bEnable = 0;
    disabled.bPreserveFrameRate = 1;
    disabled.bAverage = 1;
    disabled.nFrames = 10;
    const Case kCases[] = {
        {"frame 2 of 4", StartRecord(), 2, L"30", true},
        {"current frame beyond the last opens the last", beyond, 3, L"40", true},
        {"negative current frame opens frame 0", negative, 0, L"10", true},
        {"effect off: the other inputs are disabled", disabled, 2, L"30", false},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        Open(c.record);
        EXPECT_EQ(Checked(IDC_ENABLE), c.record.bEnable != 0);
        EXPECT_EQ(Checked(IDC_PRESERVE_RATE), c.record.bPreserveFrameRate != 0);
        EXPECT_EQ(Checked(IDC_AVERAGE), c.record.bAverage != 0);
        EXPECT_EQ(Text(IDC_FRAMES_EDIT), std::to_wstring(c.record.nFrames));
        EXPECT_EQ(ComboEntries(), EntriesFor(c.record, c.record.nFrames));
        EXPECT_EQ(ComboSelection(), c.nSelected);
        EXPECT_EQ(Text(IDC_FACTOR_EDIT), c.pszFactor);
        EXPECT_TRUE(IsWindowEnabled(Item(IDC_ENABLE)));
        // The Enable box is not in this list: it stays usable with the effect off, or the user
        // could not switch it on again.
        for (int nId : kSettingControls)
            EXPECT_EQ(IsWindowEnabled(Item(nId)) != FALSE, c.bInputsEnabled) << "control " << nId;
        // Filling the controls is not an edit.
        EXPECT_EQ(m_Filter->SetCalls(), 0);
        EXPECT_FALSE(Dirty());
        EXPECT_EQ(NewDirtyCalls(), 0);
        // NewDirtyCalls counts from the end of Open and would miss a call made while the page was
        // being filled. The site's total covers that too, over all the cases so far.
        EXPECT_EQ(m_Site.DirtyCalls(), 0);
    }
}

TEST_F(AddSettingsPageTest, CheckBoxesWriteTheirFieldAtOnceAndStayDirty)
{
    struct Case
    {
        int nId;
        // A pointer to the member lets one loop check each box against its own field.
        int32_t _ADDATTRIBUTES::*pField;
    };
    const Case kCases[] = {
        {IDC_ENABLE, &_ADDATTRIBUTES::bEnable},
        {IDC_PRESERVE_RATE, &_ADDATTRIBUTES::bPreserveFrameRate},
        {IDC_AVERAGE, &_ADDATTRIBUTES::bAverage},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.nId);
        const _ADDATTRIBUTES start = StartRecord();
        Open(start);
        _ADDATTRIBUTES expected = start;

        Click(c.nId);
        expected.*c.pField = !(start.*c.pField);
        // The whole record is compared, so a click that also changed another field would fail.
        EXPECT_RECORD(m_Filter->Record(), expected);
        EXPECT_TRUE(Dirty());
        EXPECT_EQ(NewDirtyCalls(), 1);

        // Back to the restore point, yet still dirty: only Apply or closing cleans the page.
        Click(c.nId);
        EXPECT_RECORD(m_Filter->Record(), start);
        EXPECT_TRUE(Dirty());
        // The second click notifies the site again, although the page was dirty already.
        EXPECT_EQ(NewDirtyCalls(), 2);
    }
}

TEST_F(AddSettingsPageTest, EnableSwitchesTheOtherInputsOffAndOn)
{
    Open(StartRecord());
    Click(IDC_ENABLE);
    EXPECT_EQ(m_Filter->Record().bEnable, 0);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_ENABLE)));
    for (int nId : kSettingControls)
        EXPECT_FALSE(IsWindowEnabled(Item(nId))) << "control " << nId;

    Click(IDC_ENABLE);
    EXPECT_EQ(m_Filter->Record().bEnable, 1);
    for (int nId : kSettingControls)
        EXPECT_TRUE(IsWindowEnabled(Item(nId))) << "control " << nId;
}

// Pumps the page's messages until `condition` holds or two seconds pass.
template <class Condition> bool PumpUntil(Condition condition)
{
    // Messages are handled between two looks at the condition, so a page that updates itself from
    // a timer or a posted message gets its turn. The caller must check the result, as false means
    // the time ran out.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (!condition())
    {
        if (GetTickCount64() > deadline)
            return false;
        // Waits for a message, but at most 20 ms, so the condition and the deadline are looked at
        // again even when nothing arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

TEST_F(AddSettingsPageTest, FollowsWhatAnotherCallerWritesToTheFilter)
{
    // Another application (or the host's preview keys) changes the record while the page is open: the
    // page shows it, writes nothing back and stays clean.
    Open(StartRecord());
    _ADDATTRIBUTES changed = StartRecord();
    changed.bAverage = 1;
    changed.nFrames = 6;
    // Frame 2 is the selected one, so the factor edit has to change along with the list.
    changed.nFactors[2] = 77;
    m_Filter->StoreRaw(changed);
    // The checks below do not wait again: the list, the selection and the factor must be up to
    // date by the time these two controls are.
    ASSERT_TRUE(PumpUntil([&] { return Checked(IDC_AVERAGE) && Text(IDC_FRAMES_EDIT) == L"6"; }))
        << "the page does not show the record another caller wrote";
    EXPECT_EQ(ComboEntries(), EntriesFor(changed, 6));
    // The selection stays on the record's current frame, unlike after a frame count typed on the
    // page, which goes back to frame 0.
    EXPECT_EQ(ComboSelection(), 2);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"77");
    EXPECT_EQ(m_Filter->SetCalls(), 0);
    EXPECT_FALSE(Dirty());

    // The effect switched off elsewhere disables the inputs, as the page's own box does.
    changed.bEnable = 0;
    m_Filter->StoreRaw(changed);
    ASSERT_TRUE(PumpUntil([&] { return !Checked(IDC_ENABLE); }));
    for (int nId : kSettingControls)
        EXPECT_FALSE(IsWindowEnabled(Item(nId))) << "control " << nId;
    changed.bEnable = 1;
    m_Filter->StoreRaw(changed);
    ASSERT_TRUE(PumpUntil([&] { return Checked(IDC_ENABLE); }));
    for (int nId : kSettingControls)
        EXPECT_TRUE(IsWindowEnabled(Item(nId))) << "control " << nId;
    EXPECT_EQ(m_Filter->SetCalls(), 0);

    // What the user then does on the page still writes the filter.
    Click(IDC_AVERAGE);
    EXPECT_EQ(m_Filter->Record().bAverage, 0);
    // The click writes the record the page took over from the other caller. Had it kept the one it
    // opened with, the count would fall back to 4.
    EXPECT_EQ(m_Filter->Record().nFrames, 6);
}

TEST_F(AddSettingsPageTest, FrameCountIsClampedAndRebuildsTheFrameList)
{
    struct Case
    {
        const wchar_t *pszTyped;
        const wchar_t *pszShown;
        int nFrames;
    };
    // The count is held to 2 to 10. An empty edit counts as too low and becomes 2, and a number
    // too large for 32 bits becomes 10. No case ends at 4, the count at the start, so the list is
    // rebuilt each time.
    const Case kCases[] = {
        {L"6", L"6", 6}, {L"10", L"10", 10}, {L"11", L"10", 10},          {L"99", L"10", 10}, {L"1", L"2", 2},
        {L"0", L"2", 2}, {L"", L"2", 2},     {L"99999999999", L"10", 10}, {L"3", L"3", 3},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "typed \"" << std::string(c.pszTyped, c.pszTyped + wcslen(c.pszTyped)) << "\"");
        const _ADDATTRIBUTES start = StartRecord();
        Open(start);
        Type(IDC_FRAMES_EDIT, c.pszTyped);

        EXPECT_EQ(Text(IDC_FRAMES_EDIT), c.pszShown);
        // Frames added by a higher count bring the factors their slots already held: 6 frames show
        // 50 and 60 for the last two.
        EXPECT_EQ(ComboEntries(), EntriesFor(start, c.nFrames));
        // Frame 2 was selected before; the rebuilt list starts again at frame 0.
        EXPECT_EQ(ComboSelection(), 0);
        EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"10");
        // The factor shown for frame 0 went through the factor edit: frame 0 is current.
        _ADDATTRIBUTES expected = start;
        expected.nFrames = c.nFrames;
        expected.nCurFrame = 0;
        EXPECT_RECORD(m_Filter->Record(), expected);
        EXPECT_TRUE(Dirty());
    }
}

TEST_F(AddSettingsPageTest, TypingTheSameFrameCountChangesNothing)
{
    Open(StartRecord());
    Type(IDC_FRAMES_EDIT, L"4");
    // A rebuild would have moved the selection to 0, so 2 shows that the list was left alone.
    EXPECT_EQ(ComboSelection(), 2);
    EXPECT_EQ(m_Filter->SetCalls(), 0);
    EXPECT_FALSE(Dirty());
}

TEST_F(AddSettingsPageTest, FactorIsClampedAndStoredForTheSelectedFrame)
{
    struct Case
    {
        const wchar_t *pszTyped;
        const wchar_t *pszShown;
        int nFactor;
    };
    // The factor is held to 0 to 100, and an empty edit becomes 0. Text within the range stays as
    // typed: "007" is still shown while 7 is stored. No case results in 30, the factor frame 2
    // starts with, so each one is a real change.
    const Case kCases[] = {
        {L"55", L"55", 55}, {L"100", L"100", 100}, {L"150", L"100", 100}, {L"", L"0", 0},
        {L"0", L"0", 0},    {L"007", L"007", 7},   {L"1", L"1", 1},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(testing::Message()
                     << "typed \"" << std::string(c.pszTyped, c.pszTyped + wcslen(c.pszTyped)) << "\"");
        const _ADDATTRIBUTES start = StartRecord();
        Open(start);
        Type(IDC_FACTOR_EDIT, c.pszTyped);

        EXPECT_EQ(Text(IDC_FACTOR_EDIT), c.pszShown);
        _ADDATTRIBUTES expected = start;
        expected.nFactors[2] = c.nFactor;
        EXPECT_RECORD(m_Filter->Record(), expected);
        // The list holds its own copy of the factor as item data, which must follow the record.
        EXPECT_EQ(SendMessageW(Item(IDC_FRAME_COMBO), CB_GETITEMDATA, 2, 0), c.nFactor);
        EXPECT_TRUE(Dirty());
        // At least one call, not exactly one: clamping replaces the text, which may count as
        // another edit.
        EXPECT_GE(NewDirtyCalls(), 1);
    }
}

TEST_F(AddSettingsPageTest, SelectingAFrameShowsAndStoresItsFactor)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    SelectFrame(3);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"40");
    _ADDATTRIBUTES expected = start;
    // Selecting a frame changes the current frame and no factor, although the factor edit gets a
    // new text.
    expected.nCurFrame = 3;
    EXPECT_RECORD(m_Filter->Record(), expected);
    EXPECT_TRUE(Dirty());

    // A factor typed now belongs to frame 3.
    Type(IDC_FACTOR_EDIT, L"66");
    // Frame 2 keeps its 30; a factor written to the frame selected before would show up here.
    expected.nFactors[3] = 66;
    EXPECT_RECORD(m_Filter->Record(), expected);
}

TEST_F(AddSettingsPageTest, SpinArrowsStepTheFrameCountAndTheFactor)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    _ADDATTRIBUTES expected = start;

    ClickSpinArrow(Item(IDC_FRAMES_SPIN), true);
    EXPECT_EQ(Text(IDC_FRAMES_EDIT), L"5");
    expected.nFrames = 5;
    // An arrow click acts like typing the new count: 4 becomes 5 and the list goes back to frame
    // 0.
    expected.nCurFrame = 0;
    EXPECT_RECORD(m_Filter->Record(), expected);
    EXPECT_EQ(ComboEntries(), EntriesFor(start, 5));

    ClickSpinArrow(Item(IDC_FACTOR_SPIN), false);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"9");
    // Frame 0 became current with the new count, so the step down takes its factor from 10 to 9,
    // not that of frame 2.
    expected.nFactors[0] = 9;
    EXPECT_RECORD(m_Filter->Record(), expected);

    // The range ends at 10 frames.
    Type(IDC_FRAMES_EDIT, L"10");
    ClickSpinArrow(Item(IDC_FRAMES_SPIN), true);
    EXPECT_EQ(Text(IDC_FRAMES_EDIT), L"10");
    EXPECT_EQ(m_Filter->Record().nFrames, 10);
}

TEST_F(AddSettingsPageTest, HelpLineShowsTheTextOfTheControlUnderTheCursor)
{
    Open(StartRecord());
    HWND hwndLine = Item(IDC_HELPLINE);
    struct Case
    {
        int nId;
        const wchar_t *pszHelp;
    };
    // The texts are compared to the letter: the one for the frame count edit has no full stop, the
    // one for its arrows has. The help line itself comes last, so its empty text must replace a
    // longer one.
    const Case kCases[] = {
        {IDC_ENABLE, L"Check to enable effect."},
        {IDC_FRAMES_EDIT, L"Number of frames to integrate (maximum 10)"},
        {IDC_FRAMES_SPIN, L"Number of frames to integrate (maximum 10)."},
        {IDC_FRAME_COMBO, L"Frame number to which the factor change (on the right) will be applied."},
        {IDC_FACTOR_EDIT, L"Percentage of the frame, whose number is shown left, to be integrated with other "
                          L"frames (0 to 100)."},
        {IDC_FACTOR_SPIN, L"Percentage of the frame, whose number is shown left, to be integrated with other "
                          L"frames (0 to 100)."},
        {IDC_PRESERVE_RATE, L"Check to achieve higher frame rate. This option uses more memory."},
        {IDC_AVERAGE, L"Do Frame averaging instead of addition"},
        {IDC_HELPLINE, L""},
    };
    for (const Case &c : kCases)
    {
        PointAt(Item(c.nId));
        EXPECT_EQ(WindowText(hwndLine), c.pszHelp) << "control " << c.nId;
    }
    // The labels and the group box (id -1) and the page itself have no text.
    for (HWND hwnd : ChildWindows(Dlg()))
    {
        // An id of -1 may come back as 0xFFFF, because dialog templates can store it in 16 bits.
        // Controls with an id of their own were handled above.
        if (GetDlgCtrlID(hwnd) != 0xFFFF && GetDlgCtrlID(hwnd) != -1)
            continue;
        // Puts a text on the line first, so that an empty line afterwards comes from the move and
        // not from the step before.
        PointAt(Item(IDC_ENABLE));
        PointAt(hwnd);
        EXPECT_EQ(WindowText(hwndLine), L"")
            << "label " << std::string(WindowText(hwnd).begin(), WindowText(hwnd).end());
    }
    PointAt(Item(IDC_ENABLE));
    PointAt(Dlg());
    EXPECT_EQ(WindowText(hwndLine), L"");

    // Moving within one control does not load its text again.
    PointAt(Item(IDC_AVERAGE));
    // A marker no control has as its help text: if the page loaded the text again, the marker
    // would be gone.
    SetWindowTextW(hwndLine, L"unchanged");
    PointAt(Item(IDC_AVERAGE));
    EXPECT_EQ(WindowText(hwndLine), L"unchanged");
}

TEST_F(AddSettingsPageTest, HelpLineIsBlueOnTheButtonFace)
{
    Open(StartRecord());
    // A memory DC is enough, as the page just sets colours on it and returns a brush; nothing is
    // drawn.
    HDC hdc = CreateCompatibleDC(nullptr);
    const LRESULT hBrush = SendMessageW(Dlg(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                        reinterpret_cast<LPARAM>(Item(IDC_HELPLINE)));
    // This is the system's own shared brush, so the test does not delete it.
    EXPECT_EQ(reinterpret_cast<HBRUSH>(hBrush), GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetTextColor(hdc), RGB(0, 0, 230));
    EXPECT_EQ(GetBkMode(hdc), TRANSPARENT);
    DeleteDC(hdc);
}

TEST_F(AddSettingsPageTest, CursorFollowsTheControlsAndThePage)
{
    Open(StartRecord());
    const HCURSOR hArrow = LoadCursorW(nullptr, IDC_ARROW);
    const HCURSOR hBeam = LoadCursorW(nullptr, IDC_IBEAM);
    // The edit comes first, so that the arrow over the page is a change and not what was there
    // before.
    PointAt(Item(IDC_FRAMES_EDIT));
    EXPECT_EQ(GetCursor(), hBeam) << "the edit keeps its own cursor";
    PointAt(Dlg());
    EXPECT_EQ(GetCursor(), hArrow) << "the page shows the arrow again";
}

TEST_F(AddSettingsPageTest, ArrowKeysInTheFrameListSelectLikeTheMouse)
{
    const _ADDATTRIBUTES start = StartRecord();
    Open(start);
    // The key goes to the combo itself, which then tells the page of the new selection.
    // SelectFrame has to send that notice by hand, since CB_SETCURSEL gives none.
    SendMessageW(Item(IDC_FRAME_COMBO), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(ComboSelection(), 3);
    EXPECT_EQ(Text(IDC_FACTOR_EDIT), L"40");
    EXPECT_EQ(m_Filter->Record().nCurFrame, 3);
    EXPECT_TRUE(Dirty());
}

// Every label shows its whole text in the dialog font the prefix gives it:
// a label cut to "Frames to ..." reads as another setting.
TEST_F(AddSettingsPageTest, EveryLabelFitsItsControl)
{
    Open(StartRecord());
    int checked = 0;
    for (HWND hwnd = GetWindow(Dlg(), GW_CHILD); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT))
    {
        wchar_t className[32] = {};
        GetClassNameW(hwnd, className, 32);
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        // The type is a number in the low bits and SS_LEFT is 0, so it has to be masked and
        // compared; testing a single bit would not find it.
        const bool label = !lstrcmpiW(className, L"Static") && (style & SS_TYPEMASK) == SS_LEFT;
        const bool box = !lstrcmpiW(className, L"Button") && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        const std::wstring text = WindowText(hwnd);
        // The help line wraps by design.
        if ((!label && !box) || text.empty() || GetDlgCtrlID(hwnd) == IDC_HELPLINE)
            continue;
        HDC dc = GetDC(hwnd);
        // A DC fresh from GetDC has the system font, so the control's own font is selected to
        // measure the width it really needs.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        RECT need = {0, 0, 0, 0};
        // Measures without drawing; on a single line need.right ends up as the width of the text.
        DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        RECT have;
        GetClientRect(hwnd, &have);
        // A check box draws its box and a gap before the text.
        const int room = have.right - (box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
        EXPECT_LE(need.right, room) << std::string(text.begin(), text.end()) << " is cut off";
        ++checked;
    }
    // Without this the test would pass even if the loop had skipped every control.
    EXPECT_GE(checked, 5) << "the labels and check boxes were found";
}
