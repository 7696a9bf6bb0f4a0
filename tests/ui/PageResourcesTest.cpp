// The pages' resources as compiled: both dialog templates control by control,
// the string tables and the icon.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ModuleInstance.h"
#include "PageHarness.h"
#include "resource.h"

namespace
{

// One control, used both for what LoadTemplate reads and for what the tables below expect, so that
// the test can compare the two field by field.
struct TemplateItem
{
    int nId;
    std::wstring sClass; // class name, or the predefined class an ordinal names
    std::wstring sText;  // text, or "#n" for a resource ordinal
    DWORD dwStyle;
    DWORD dwExStyle;
    RECT rc; // x, y, width, height in dialog units, as left, top, right, bottom
};

// What LoadTemplate gathers from one dialog resource. The point size and face keep their empty
// defaults when the template has no font block.
struct DialogTemplate
{
    DWORD dwStyle = 0;
    DWORD dwExStyle = 0;
    short cx = 0, cy = 0;
    WORD wPointSize = 0;
    std::wstring sFace;
    std::vector<TemplateItem> items;
};

// Reads a class or text field: none, an ordinal or a string; advances p.
std::wstring ReadSzOrOrd(const WORD *&p, bool bClass)
{
    // A single zero word stands for "no value" and is all that the field takes up.
    if (*p == 0x0000)
    {
        ++p;
        return L"";
    }
    // This marker says that the next word is a number, so the field is two words long.
    if (*p == 0xFFFF)
    {
        const WORD nOrdinal = p[1];
        p += 2;
        if (bClass)
        {
            static const wchar_t *const kPredefined[] = {L"Button",  L"Edit",      L"Static",
                                                         L"ListBox", L"ScrollBar", L"ComboBox"};
            // The six predefined classes have consecutive ordinals: 0x80 gives "Button" and 0x82
            // gives "Static". An ordinal outside the range falls through to the "#n" form, as do
            // all ordinals in text fields.
            if (nOrdinal >= 0x80 && nOrdinal <= 0x85)
                return kPredefined[nOrdinal - 0x80];
        }
        return L"#" + std::to_wstring(nOrdinal);
    }
    std::wstring s(reinterpret_cast<const wchar_t *>(p));
    // Steps over the characters and the terminating zero: "Edit" moves p by five words.
    p += s.size() + 1;
    return s;
}

// Rounds an address up to the next multiple of four: 0x1002 becomes 0x1004, and 0x1004 stays as it
// is.
const WORD *AlignDword(const WORD *p)
{
    return reinterpret_cast<const WORD *>((reinterpret_cast<UINT_PTR>(p) + 3) & ~UINT_PTR(3));
}

// Parses an extended dialog template from this program's resources.
bool LoadTemplate(int nId, DialogTemplate *pOut)
{
    HINSTANCE hInst = QxModuleInstance();
    HRSRC hRes = FindResourceW(hInst, MAKEINTRESOURCEW(nId), MAKEINTRESOURCEW(5)); // RT_DIALOG
    if (!hRes)
        return false;
    const auto *p = static_cast<const WORD *>(LockResource(LoadResource(hInst, hRes)));
    if (!p || p[0] != 1 || p[1] != 0xFFFF)
        return false; // not the extended form
    DWORD dw[3];
    // These twelve bytes are words 2 to 7, which puts the control count in p[8]. Words 9 and 10,
    // the dialog's position, are not read.
    std::memcpy(dw, p + 2, sizeof(dw)); // help id, extended style, style
    pOut->dwExStyle = dw[1];
    pOut->dwStyle = dw[2];
    const WORD cItems = p[8];
    pOut->cx = static_cast<short>(p[11]);
    pOut->cy = static_cast<short>(p[12]);
    // The fixed part ends here. The fields that follow vary in length, so the only way to reach
    // the controls is to read each field in turn.
    p += 13;
    // These three reads only move p forward, and their results are dropped.
    ReadSzOrOrd(p, false); // menu
    ReadSzOrOrd(p, true);  // class
    ReadSzOrOrd(p, false); // caption
    // The font block is there only with this style bit. Reading it without the bit, or skipping it
    // with the bit, would put every control after it out of step.
    if (pOut->dwStyle & DS_SETFONT)
    {
        pOut->wPointSize = p[0];
        p += 3; // point size, weight, italic and charset
        pOut->sFace = ReadSzOrOrd(p, false);
    }
    for (WORD i = 0; i < cItems; ++i)
    {
        // Each control starts on a DWORD boundary, while the strings before it may end on any
        // word.
        p = AlignDword(p);
        TemplateItem item{};
        std::memcpy(dw, p, sizeof(dw));
        item.dwExStyle = dw[1];
        item.dwStyle = dw[2];
        // The three DWORDs above fill words 0 to 5. The position and size are words 6 to 9 and the
        // id is words 10 and 11, so the class field starts at word 12.
        const auto *pShort = reinterpret_cast<const short *>(p + 6);
        item.rc = {pShort[0], pShort[1], pShort[2], pShort[3]};
        DWORD nId32 = 0;
        std::memcpy(&nId32, p + 10, sizeof(nId32));
        // Takes the low word and extends its sign, so an id stored as 0xFFFF or as 0xFFFFFFFF
        // reads as -1, the value used in the tables below.
        item.nId = static_cast<int>(static_cast<short>(nId32 & 0xFFFF));
        p += 12;
        item.sClass = ReadSzOrOrd(p, true);
        item.sText = ReadSzOrOrd(p, false);
        // The length of the creation data is in bytes, hence the step through a BYTE pointer. The
        // alignment at the top of the loop then corrects p for the next control.
        const WORD cbExtra = *p++;
        p = reinterpret_cast<const WORD *>(reinterpret_cast<const BYTE *>(p) + cbExtra);
        pOut->items.push_back(item);
    }
    return true;
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kSpin = UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;
constexpr DWORD kAboutStatic = SS_CENTER | SS_CENTERIMAGE | SS_NOTIFY | WS_GROUP;

// Order matters, as the test compares by index. It matters in the dialog too: UDS_AUTOBUDDY ties
// an up-down control to the window before it, so each one comes straight after its edit box. The
// last four numbers are position and size: {68, 30, 30, 13} is 30 wide and 13 high.
const TemplateItem kAddSettingsItems[] = {
    {-1, L"Button", L"Parameters", kChild | BS_GROUPBOX, 0, {4, 4, 159, 80}},
    {1066, L"Button", L"&Enable", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, {11, 16, 39, 10}},
    {-1, L"Static", L"&Frames to add: ", kChild | SS_LEFT | WS_GROUP, 0, {11, 33, 54, 10}},
    {1025, L"Edit", L"", kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 0, {68, 30, 30, 13}},
    {1040, L"msctls_updown32", L"Spin1", kChild | kSpin, 0, {94, 30, 11, 13}},
    {-1, L"Static", L"F&actor of frame ", kChild | SS_LEFT | WS_GROUP, 0, {11, 53, 54, 10}},
    {1063,
     L"ComboBox",
     L"",
     kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP,
     0,
     {68, 50, 29, 39}},
    {-1, L"Static", L" = ", kChild | SS_LEFT | WS_GROUP, 0, {99, 51, 11, 11}},
    {1027, L"Edit", L"", kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER, 0, {115, 50, 33, 13}},
    {1042, L"msctls_updown32", L"Spin1", kChild | kSpin, 0, {150, 49, 11, 13}},
    {1064, L"Button", L"&Preserve frame rate", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, {11, 70, 77, 11}},
    {1053, L"Static", L"", kChild | SS_LEFT | SS_NOTIFY | WS_GROUP, 0, {0, 89, 172, 27}},
    {1067, L"Button", L"&Average", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, {99, 71, 43, 10}},
};

// The icon control's text is a resource ordinal, which ReadSzOrOrd returns as "#5241".
const TemplateItem kAboutItems[] = {
    {5243, L"Static", L"#5241", kChild | SS_ICON | SS_NOTIFY, 0, {80, 6, 20, 20}},
    {5244, L"Static", L"QUOR Multimedia Processor", kChild | kAboutStatic, 0, {1, 27, 174, 11}},
    {5245,
     L"Static",
     L"Copyright (C) 2001 Quorvane Imaging, Inc.",
     kChild | kAboutStatic,
     0,
     {11, 37, 155, 11}},
    {-1, L"Static", L"All rights reserved.", kChild | kAboutStatic, 0, {55, 51, 66, 11}},
    {5242,
     L"Static",
     L"QUORVANE.EXAMPLE",
     kChild | kAboutStatic,
     WS_EX_STATICEDGE | WS_EX_TRANSPARENT,
     {47, 83, 83, 12}},
};

// The expected header of one dialog, with a pointer to its control table and the table's length.
// pszName only labels failures.
struct DialogCase
{
    const char *pszName;
    int nId;
    DWORD dwStyle;
    DWORD dwExStyle;
    short cx, cy;
    WORD wPointSize;
    const wchar_t *pszFace;
    const TemplateItem *pItems;
    size_t cItems;
};

const DialogCase kDialogs[] = {
    {"Add Settings", IDD_ADDSETTINGS, WS_CHILD | DS_CONTROL | DS_SETFONT, WS_EX_TOOLWINDOW, 183, 116, 8,
     L"MS Shell Dlg", kAddSettingsItems, std::size(kAddSettingsItems)},
    {"About", IDD_ABOUT, WS_CHILD | DS_CENTER | DS_SETFONT, 0, 177, 101, 10, L"MS Sans Serif", kAboutItems,
     std::size(kAboutItems)},
};

// Cuts each character down to a char, which is enough for the plain ASCII texts here. It serves
// failure messages only, not comparisons.
std::string Narrow(const std::wstring &s)
{
    return std::string(s.begin(), s.end());
}

} // namespace

TEST(PageResources, DialogTemplatesHoldTheControlsInOrder)
{
    for (const DialogCase &expected : kDialogs)
    {
        SCOPED_TRACE(expected.pszName);
        DialogTemplate dlg;
        // Stops the test when the template cannot be read, since there would be nothing to
        // compare.
        ASSERT_TRUE(LoadTemplate(expected.nId, &dlg));
        EXPECT_EQ(dlg.dwStyle, expected.dwStyle);
        EXPECT_EQ(dlg.dwExStyle, expected.dwExStyle);
        EXPECT_EQ(dlg.cx, expected.cx);
        EXPECT_EQ(dlg.cy, expected.cy);
        EXPECT_EQ(dlg.wPointSize, expected.wPointSize);
        EXPECT_EQ(dlg.sFace, expected.pszFace);
        // Fatal as well, because the loop below indexes dlg.items by the expected count.
        ASSERT_EQ(dlg.items.size(), expected.cItems);
        for (size_t i = 0; i < expected.cItems; ++i)
        {
            const TemplateItem &want = expected.pItems[i];
            const TemplateItem &got = dlg.items[i];
            // Several controls share the id -1, so the index is needed to tell which one failed.
            SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(want.nId));
            EXPECT_EQ(got.nId, want.nId);
            // Window class names ignore case, so "BUTTON" would pass for "Button". Texts have to
            // match exactly.
            EXPECT_EQ(_wcsicmp(got.sClass.c_str(), want.sClass.c_str()), 0) << Narrow(got.sClass);
            EXPECT_EQ(got.sText, want.sText) << Narrow(got.sText);
            // On failure this prints the differing bits in hex: 0x50010000 against 0x50000000
            // shows 10000.
            EXPECT_EQ(got.dwStyle, want.dwStyle) << std::hex << (got.dwStyle ^ want.dwStyle);
            EXPECT_EQ(got.dwExStyle, want.dwExStyle);
            EXPECT_EQ(got.rc.left, want.rc.left);
            EXPECT_EQ(got.rc.top, want.rc.top);
            EXPECT_EQ(got.rc.right, want.rc.right);
            EXPECT_EQ(got.rc.bottom, want.rc.bottom);
        }
    }
}

TEST(PageResources, StringTablesHoldTitlesAndHelpTexts)
{
    // Ids 1 and 10 are titles. The others equal control ids in kAddSettingsItems, so a control's
    // help text is found under its own id. The comparison is exact: the texts of 1025 and 1040
    // differ only in the final full stop.
    struct
    {
        UINT nId;
        const wchar_t *pszText;
    } const kStrings[] = {
        {1, L"About"},
        {10, L"Add Settings"},
        {1025, L"Number of frames to integrate (maximum 10)"},
        {1027, L"Percentage of the frame, whose number is shown left, to be integrated with other frames (0 "
               L"to 100)."},
        {1040, L"Number of frames to integrate (maximum 10)."},
        {1042, L"Percentage of the frame, whose number is shown left, to be integrated with other frames (0 "
               L"to 100)."},
        {1063, L"Frame number to which the factor change (on the right) will be applied."},
        {1064, L"Check to achieve higher frame rate. This option uses more memory."},
        {1066, L"Check to enable effect."},
        {1067, L"Do Frame averaging instead of addition"},
    };
    for (const auto &s : kStrings)
    {
        // Emptied for each string, so a missing one shows up as an empty text and not as the one
        // before it.
        wchar_t szText[256] = L"";
        LoadStringW(QxModuleInstance(), s.nId, szText, ARRAYSIZE(szText));
        EXPECT_STREQ(szText, s.pszText) << "string " << s.nId;
    }
    // No other control id has a text: the help line shows nothing for them.
    for (UINT nId : {1053u, 5242u, 5243u, 5244u, 5245u, 0xFFFFu})
    {
        // 0xFFFF is the low word of -1, the id of the plain labels. LoadStringW returns 0 when the
        // string does not exist.
        wchar_t szText[16] = L"";
        EXPECT_EQ(LoadStringW(QxModuleInstance(), nId, szText, ARRAYSIZE(szText)), 0) << "string " << nId;
    }
}

TEST(PageResources, IconIsOne32By32ImageIn16Colours)
{
    HINSTANCE hInst = QxModuleInstance();
    HRSRC hGroup = FindResourceW(hInst, MAKEINTRESOURCEW(IDI_QXVADD), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(hGroup, nullptr);
    const auto *pGroup = static_cast<const WORD *>(LockResource(LoadResource(hInst, hGroup)));
    // The group starts with three words, the last of which is the image count. This check is fatal
    // because the entry read next is there only if the count is not zero.
    ASSERT_EQ(pGroup[2], 1) << "one image";
    const auto *pEntry = reinterpret_cast<const BYTE *>(pGroup + 3);
    EXPECT_EQ(pEntry[0], 32); // width
    EXPECT_EQ(pEntry[1], 32); // height
    EXPECT_EQ(pEntry[2], 16); // colours
    WORD nBitCount = 0;
    // The bit count is at byte 6 of the entry, after four single bytes and the word for the
    // planes. Four bits per pixel agree with the 16 colours above.
    std::memcpy(&nBitCount, pEntry + 6, sizeof(nBitCount));
    EXPECT_EQ(nBitCount, 4);

    HICON hIcon = LoadIconW(hInst, MAKEINTRESOURCEW(IDI_QXVADD));
    ASSERT_NE(hIcon, nullptr);
    ICONINFO info{};
    // GetIconInfo makes new copies of both bitmaps, which the caller must delete, as done at the
    // end. The icon from LoadIconW is shared and must not be destroyed.
    ASSERT_TRUE(GetIconInfo(hIcon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}
