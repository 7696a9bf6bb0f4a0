// The About page: the title it shows, the address its link opens, the press
// and release that open it, and the hand cursor over the link.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "AboutPage.h"
#include "FakeFilter.h"
#include "PageHarness.h"
#include "resource.h"

namespace
{

// Drives the About page through IPropertyPage the way a property frame does, with a fake filter as
// its object and a parent window of its own. Open sets the site and the objects, activates the
// page and, if asked, shows it; Close undoes this in reverse. The page's URL opener is replaced by
// RecordOpen, so a click on the link ends up in this list instead of a browser. The list and the
// opener are shared by the tests, which is why SetUp and TearDown reset them. Mouse input goes
// through PointAt to the link, another static or the dialog.
std::vector<std::string> g_Opened;

// Stores a copy of the text, so the list stays valid after the page's own buffer is gone.
void RecordOpen(const char *pszUrl)
{
    g_Opened.push_back(pszUrl);
}

const std::string kPortal = QX_TEST_PORTAL_ADDRESS;

// The title must come in already percent-encoded; it is inserted as it is.
std::string Address(const char *pszEncodedTitle)
{
    return kPortal + "?SrcOrigin=" + pszEncodedTitle + "&Dest=/video-codec.htm";
}

class AboutPageTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Opened.clear();
        // The opener belongs to the class and not to one page, so the old one is kept and put back
        // in TearDown.
        m_pfnPrevious = CAboutPage::SetUrlOpener(RecordOpen);
    }

    void TearDown() override
    {
        // Closes first, because the counts below are right only once the page is gone: no object
        // alive, and the site left with its own single reference.
        Close();
        CAboutPage::SetUrlOpener(m_pfnPrevious);
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        EXPECT_EQ(m_Site.RefCount(), 1u);
    }

    // Closes an earlier page first, so a test can call this repeatedly. With bShow false the
    // dialog exists but Show has not been called, which lets a test see the state before it.
    void Open(IUnknown *pObject, bool bShow = true)
    {
        Close();
        // Detach and Attach hand the one reference over without changing the count.
        m_pPage.Attach(CreatePage(&CAboutPage::CreateInstance).Detach());
        ASSERT_TRUE(m_pPage);
        ASSERT_EQ(m_pPage->SetPageSite(&m_Site), S_OK);
        ASSERT_EQ(m_pPage->SetObjects(1, &pObject), S_OK);
        ASSERT_EQ(m_pPage->Activate(m_Parent.Handle(), &kPageRect, FALSE), S_OK);
        if (bShow)
        {
            ASSERT_EQ(m_pPage->Show(SW_SHOW), S_OK);
        }
    }

    // May be called at any time: without a page it returns, and a page whose dialog is already
    // gone is not deactivated again. Release clears the pointer, so a second call, as from
    // TearDown after a test has closed the page, does nothing.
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

    // Looked up on each call and not stored, because leaving and activating the page again may
    // give it another window.
    HWND Dlg() const { return PageDialog(m_Parent.Handle()); }
    HWND Link() const { return GetDlgItem(Dlg(), IDC_ABOUT_LINK); }
    HWND Elsewhere() const { return GetDlgItem(Dlg(), IDC_ABOUT_NOTICE); }
    std::wstring Title() const { return ItemText(Dlg(), IDC_ABOUT_TITLE); }

    // Presses and releases the link; returns what was opened.
    std::vector<std::string> ClickLink()
    {
        // Forgets earlier openings, so the result holds only what this click caused.
        g_Opened.clear();
        PointAt(Link(), WM_LBUTTONDOWN);
        PointAt(Link(), WM_LBUTTONUP);
        return g_Opened;
    }

    CParentWindow m_Parent;
    CFakePageSite m_Site;
    CComPtr<IPropertyPage> m_pPage;
    CAboutPage::UrlOpener m_pfnPrevious = nullptr;
};

} // namespace

TEST_F(AboutPageTest, ShowsTheFiltersTitleAndPassesItToThePortal)
{
    struct Case
    {
        const char *pszName;
        TitleKind kind;
        const wchar_t *pszTitle;
        const char *pszEncoded;
    };
    // Where the filter gives no usable title, the expected text is the one from the dialog
    // template. The last case has characters with a meaning in a query: unless they were encoded,
    // & would end the parameter and # would cut off the rest of the address.
    const Case kCases[] = {
        {"the Video Add filter", TitleKind::Title, L"QUOR Video Add Filter", "QUOR%20Video%20Add%20Filter"},
        {"a filter without a title", TitleKind::NoTitleInterface, L"QUOR Multimedia Processor",
         "QUOR%20Multimedia%20Processor"},
        {"a failing title", TitleKind::TitleFails, L"QUOR Multimedia Processor",
         "QUOR%20Multimedia%20Processor"},
        {"a null title", TitleKind::NullTitle, L"QUOR Multimedia Processor", "QUOR%20Multimedia%20Processor"},
        {"an object that is no filter", TitleKind::NotAFilter, L"QUOR Multimedia Processor",
         "QUOR%20Multimedia%20Processor"},
        {"a title with query characters", TitleKind::Title, L"A&B=C #1", "A%26B%3DC%20%231"},
    };
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        CFakeFilter filter(c.kind, c.pszTitle);
        // Activated but not shown, so that the template text can be seen before Show replaces it.
        Open(filter->Unknown(), false);
        EXPECT_EQ(Title(), L"QUOR Multimedia Processor") << "the template text until the page is shown";
        ASSERT_EQ(m_pPage->Show(SW_SHOW), S_OK);
        EXPECT_EQ(Title(), c.pszTitle);
        EXPECT_EQ(filter->RefCount(), 1u) << "the page keeps no reference to the object";
        EXPECT_EQ(ClickLink(), std::vector<std::string>{Address(c.pszEncoded)});
        EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
        Close();
    }
}

TEST_F(AboutPageTest, LongTitleIsCutSafely)
{
    // A character of more than one byte in the address, and maybe in the code page.
    const std::wstring title(400, L'\u00e9');
    CFakeFilter filter(TitleKind::Title, title);
    Open(filter->Unknown());
    // The title is limited in bytes of the ANSI code page, so the count of characters depends on
    // it: at one byte each 259 fit, at two bytes 259 / 2 = 129.
    const int cbChar = WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(cbChar, 0);
    EXPECT_EQ(Title(), std::wstring((MAX_PATH - 1) / cbChar, L'\u00e9'));

    const std::vector<std::string> opened = ClickLink();
    ASSERT_EQ(opened.size(), 1u);
    const std::string &url = opened[0];
    // Less than MAX_PATH leaves room for the terminating zero.
    EXPECT_LT(url.size(), size_t(MAX_PATH));
    const std::string head = kPortal + "?SrcOrigin=";
    const std::string tail = "&Dest=/video-codec.htm";
    ASSERT_EQ(url.rfind(head, 0), 0u);
    ASSERT_EQ(url.substr(url.size() - tail.size()), tail);
    const std::string encoded = url.substr(head.size(), url.size() - head.size() - tail.size());
    // The exact point of the cut is left open: the encoded part only has to be a beginning of this
    // repeated text. One character takes six places, %C3%A9, so a length that is no multiple of
    // six would mean a character cut in two.
    std::string whole;
    while (whole.size() < encoded.size())
        whole += "%C3%A9";
    EXPECT_GT(encoded.size(), 0u);
    EXPECT_EQ(encoded, whole.substr(0, encoded.size()));
    EXPECT_EQ(encoded.size() % 6, 0u) << "no character is split";
}

TEST_F(AboutPageTest, LinkOpensOnlyWhenPressedAndReleasedOverIt)
{
    enum Where
    {
        OnLink,
        OffLink,
        OnPage
    };
    struct Step
    {
        Where where;
        UINT uMouseMsg;
    };
    struct Case
    {
        const char *pszName;
        std::vector<Step> steps;
        size_t cOpened;
    };
    // The rule behind the cases: a press on the link is remembered, moves leave it alone, and the
    // next release ends it wherever it happens. The link opens only if that release is over the
    // link.
    const Case kCases[] = {
        {"down and up on the link", {{OnLink, WM_LBUTTONDOWN}, {OnLink, WM_LBUTTONUP}}, 1},
        {"moving over the link between",
         {{OnLink, WM_LBUTTONDOWN}, {OnLink, WM_MOUSEMOVE}, {OnLink, WM_LBUTTONUP}},
         1},
        {"down on the link, up elsewhere", {{OnLink, WM_LBUTTONDOWN}, {OffLink, WM_LBUTTONUP}}, 0},
        {"up elsewhere cancels a later up on the link",
         {{OnLink, WM_LBUTTONDOWN}, {OffLink, WM_LBUTTONUP}, {OnLink, WM_LBUTTONUP}},
         0},
        {"up on the page background cancels",
         {{OnLink, WM_LBUTTONDOWN}, {OnPage, WM_LBUTTONUP}, {OnLink, WM_LBUTTONUP}},
         0},
        {"leaving and coming back while pressed",
         {{OnLink, WM_LBUTTONDOWN}, {OffLink, WM_MOUSEMOVE}, {OnLink, WM_LBUTTONUP}},
         1},
        {"down elsewhere, up on the link", {{OffLink, WM_LBUTTONDOWN}, {OnLink, WM_LBUTTONUP}}, 0},
        {"a second up opens nothing",
         {{OnLink, WM_LBUTTONDOWN}, {OnLink, WM_LBUTTONUP}, {OnLink, WM_LBUTTONUP}},
         1},
        {"two clicks open twice",
         {{OnLink, WM_LBUTTONDOWN}, {OnLink, WM_LBUTTONUP}, {OnLink, WM_LBUTTONDOWN}, {OnLink, WM_LBUTTONUP}},
         2},
    };
    CFakeFilter filter;
    Open(filter->Unknown());
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.pszName);
        // All cases share one page, so a release off the link ends whatever the previous case left
        // behind, before the list is cleared.
        PointAt(Elsewhere(), WM_LBUTTONUP); // no press pending
        g_Opened.clear();
        for (const Step &step : c.steps)
            PointAt(step.where == OnLink    ? Link()
                    : step.where == OffLink ? Elsewhere()
                                            : Dlg(),
                    step.uMouseMsg);
        EXPECT_EQ(g_Opened.size(), c.cOpened);
        for (const std::string &url : g_Opened)
            EXPECT_EQ(url, Address("QUOR%20Video%20Add%20Filter"));
    }
}

TEST_F(AboutPageTest, SwitchingPagesClearsAPendingPress)
{
    CFakeFilter filter;
    Open(filter->Unknown());
    PointAt(Link(), WM_LBUTTONDOWN);
    ASSERT_EQ(m_pPage->Deactivate(), S_OK);
    ASSERT_EQ(m_pPage->Activate(m_Parent.Handle(), &kPageRect, FALSE), S_OK);
    ASSERT_EQ(m_pPage->Show(SW_SHOW), S_OK);
    // The press was made before the page was left, so this release has no press of its own and
    // must not open the link.
    PointAt(Link(), WM_LBUTTONUP);
    EXPECT_TRUE(g_Opened.empty());
    EXPECT_EQ(Title(), L"QUOR Video Add Filter") << "the title is shown again";
}

TEST_F(AboutPageTest, HandCursorComesOverTheLinkAndGoesOffIt)
{
    CFakeFilter filter;
    Open(filter->Unknown());
    const HCURSOR hHand = LoadCursorW(nullptr, IDC_HAND);
    const HCURSOR hCross = LoadCursorW(nullptr, IDC_CROSS);
    const HCURSOR hArrow = LoadCursorW(nullptr, IDC_ARROW);
    // This cursor belongs to the window class, which other static controls share; setting the hand
    // there would change them too.
    const ULONG_PTR hStaticClassCursor = GetClassLongPtrW(Link(), GCLP_HCURSOR);

    // The cross is neither the hand nor the arrow, so the checks can tell a restored cursor from a
    // default one.
    SetCursor(hCross);
    PointAt(Link());
    EXPECT_EQ(GetCursor(), hHand);
    PointAt(Link());
    EXPECT_EQ(GetCursor(), hHand) << "moving within the link keeps the hand";
    PointAt(Dlg());
    EXPECT_EQ(GetCursor(), hCross) << "leaving onto the page puts the previous cursor back";

    PointAt(Link());
    EXPECT_EQ(GetCursor(), hHand);
    PointAt(Elsewhere());
    EXPECT_EQ(GetCursor(), hArrow) << "another static shows its own cursor";
    EXPECT_EQ(GetClassLongPtrW(Link(), GCLP_HCURSOR), hStaticClassCursor)
        << "the shared static class keeps its cursor";
}

TEST_F(AboutPageTest, LinkIsBlueOnTheButtonFace)
{
    CFakeFilter filter;
    Open(filter->Unknown());
    // A memory device context is enough: the page sets color and mode in it and returns the brush,
    // and nothing needs to be drawn.
    HDC hdc = CreateCompatibleDC(nullptr);
    const LRESULT hBrush = SendMessageW(Dlg(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                        reinterpret_cast<LPARAM>(Link()));
    // The system keeps one brush for each system color, so the handles can be compared directly.
    EXPECT_EQ(reinterpret_cast<HBRUSH>(hBrush), GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(GetTextColor(hdc), RGB(0, 0, 230));
    EXPECT_EQ(GetBkMode(hdc), TRANSPARENT);
    DeleteDC(hdc);
    EXPECT_NE(SendMessageW(GetDlgItem(Dlg(), IDC_ABOUT_ICON), STM_GETICON, 0, 0), 0) << "the icon is shown";
}

TEST_F(AboutPageTest, NeverBecomesDirty)
{
    CFakeFilter filter;
    Open(filter->Unknown());
    ClickLink();
    PointAt(Dlg());
    EXPECT_EQ(m_pPage->IsPageDirty(), S_FALSE);
    // With nothing changed Apply still succeeds, but it must not write to the filter.
    EXPECT_EQ(m_pPage->Apply(), S_OK);
    EXPECT_EQ(m_Site.DirtyCalls(), 0);
    EXPECT_EQ(filter->SetCalls(), 0);
}
