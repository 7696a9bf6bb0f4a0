// The kit's property-page base, through both pages: page information, the
// order of calls a frame must keep, aggregation and the object count.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "AboutPage.h"
#include "AddSettingsPage.h"
#include "FakeFilter.h"
#include "PageHarness.h"
#include "resource.h"

namespace
{

// Lets each test run the same checks on both pages, since what it tests belongs to their common
// base.
struct PageKind
{
    const char *pszName;
    CreateFunction pfnCreate;
    int nDialogId;
    const wchar_t *pszTitle;
};

const PageKind kPages[] = {
    {"Add Settings", &CAddSettingsPage::CreateInstance, IDD_ADDSETTINGS, L"Add Settings"},
    {"About", &CAboutPage::CreateInstance, IDD_ABOUT, L"About"},
};

// Handles nothing, so the dialog keeps the size its template gives it, with no page code involved.
INT_PTR CALLBACK PassiveProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The template's size in pixels, as a dialog made from it on a parent has it.
SIZE DialogSize(int nDialogId, HWND hwndParent)
{
    HWND hwnd = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nDialogId), hwndParent,
                                   PassiveProc, 0);
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    // The template sizes in dialog units, as in the resources. MapDialogRect converts them with
    // the font of a live dialog, so it must run before the window is destroyed.
    RECT dlu = {0, 0, nDialogId == IDD_ABOUT ? 177 : 183, nDialogId == IDD_ABOUT ? 101 : 116};
    MapDialogRect(hwnd, &dlu);
    DestroyWindow(hwnd);
    EXPECT_EQ(rc.right - rc.left, dlu.right) << "a caption-less child is as wide as its template";
    return {rc.right - rc.left, rc.bottom - rc.top};
}

} // namespace

TEST(PropertyPageBase, PageInfoGivesTitleAndSize)
{
    CParentWindow parent;
    for (const PageKind &kind : kPages)
    {
        SCOPED_TRACE(kind.pszName);
        CComPtr<IPropertyPage> pPage = CreatePage(kind.pfnCreate);
        PROPPAGEINFO info{};
        ASSERT_EQ(pPage->GetPageInfo(&info), S_OK);
        EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
        EXPECT_STREQ(info.pszTitle, kind.pszTitle);
        // The expected size is measured from a separate dialog, while the page has to answer
        // without having been activated.
        const SIZE expected = DialogSize(kind.nDialogId, parent.Handle());
        EXPECT_EQ(info.size.cx, expected.cx);
        EXPECT_EQ(info.size.cy, expected.cy);
        EXPECT_GT(info.size.cx, 0);
        EXPECT_EQ(info.pszDocString, nullptr);
        EXPECT_EQ(info.pszHelpFile, nullptr);
        EXPECT_EQ(info.dwHelpContext, 0u);
        // The page allocates the title with the COM task allocator and the caller owns it.
        CoTaskMemFree(info.pszTitle);
        EXPECT_EQ(pPage->GetPageInfo(nullptr), E_POINTER);
    }
    // The smart pointer releases each page at the end of its pass, so none is left here.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST(PropertyPageBase, CallsOutOfOrderAreRefused)
{
    CParentWindow parent;
    CFakePageSite site;
    CFakeFilter filter;
    for (const PageKind &kind : kPages)
    {
        SCOPED_TRACE(kind.pszName);
        CComPtr<IPropertyPage> pPage = CreatePage(kind.pfnCreate);
        // The same object twice: the call is refused for the count of two, not for what the array
        // holds.
        IUnknown *objects[2] = {filter->Unknown(), filter->Unknown()};
        IUnknown *nullObject = nullptr;
        RECT rc = kPageRect;

        struct Call
        {
            const char *pszName;
            HRESULT hr;
            HRESULT expected;
        };
        // The table is also the script. Elements of a braced list are evaluated from top to
        // bottom, so every call runs while the array is built, each in the state left by the rows
        // above it. Moving a row changes what the later ones should return.
        const Call kBefore[] = {
            {"site cleared before it is set", pPage->SetPageSite(nullptr), E_UNEXPECTED},
            {"shown before it is active", pPage->Show(SW_SHOW), E_UNEXPECTED},
            {"moved before it is active", pPage->Move(&rc), E_UNEXPECTED},
            {"deactivated before it is active", pPage->Deactivate(), E_UNEXPECTED},
            {"objects cleared before any is set", pPage->SetObjects(0, nullptr), S_OK},
            {"two objects", pPage->SetObjects(2, objects), E_UNEXPECTED},
            {"a null object array", pPage->SetObjects(1, nullptr), E_POINTER},
            {"a null object", pPage->SetObjects(1, &nullObject), E_POINTER},
            {"activated without a rectangle", pPage->Activate(parent.Handle(), nullptr, FALSE), E_POINTER},
            {"site set", pPage->SetPageSite(&site), S_OK},
            {"site set twice", pPage->SetPageSite(&site), E_UNEXPECTED},
            {"object set", pPage->SetObjects(1, objects), S_OK},
            {"object set again", pPage->SetObjects(1, objects), S_OK},
            {"activated", pPage->Activate(parent.Handle(), &rc, FALSE), S_OK},
            {"activated twice", pPage->Activate(parent.Handle(), &rc, FALSE), E_UNEXPECTED},
            {"shown maximised", pPage->Show(SW_MAXIMIZE), E_INVALIDARG},
            {"shown", pPage->Show(SW_SHOWNORMAL), S_OK},
            {"help", pPage->Help(L"c:\\"), E_NOTIMPL},
            {"accelerator without a message", pPage->TranslateAccelerator(nullptr), E_POINTER},
            {"hidden", pPage->Show(SW_HIDE), S_OK},
            {"deactivated", pPage->Deactivate(), S_OK},
            {"objects cleared", pPage->SetObjects(0, nullptr), S_OK},
            {"site cleared", pPage->SetPageSite(nullptr), S_OK},
        };
        // By now all calls have been made. A wrong result is reported by name but does not stop
        // the sequence.
        for (const Call &call : kBefore)
            EXPECT_EQ(call.hr, call.expected) << call.pszName;
        // The page is still alive here, so clearing the objects and the site must itself have
        // dropped its references. A second SetObjects that kept the first reference would leave 2.
        EXPECT_EQ(filter->RefCount(), 1u) << "setting the object twice keeps one reference at most";
        EXPECT_EQ(site.RefCount(), 1u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 1) << "only the test's filter is left";
}

TEST(PropertyPageBase, ActivePageIsAChildDialogWhereTheFramePutsIt)
{
    CParentWindow parent;
    CFakeFilter filter;
    for (const PageKind &kind : kPages)
    {
        SCOPED_TRACE(kind.pszName);
        CComPtr<IPropertyPage> pPage = CreatePage(kind.pfnCreate);
        IUnknown *pUnk = filter->Unknown();
        ASSERT_EQ(pPage->SetObjects(1, &pUnk), S_OK);
        // No page site is set in this test: a page can be activated with just an object.
        const RECT rc = {7, 9, 307, 209};
        ASSERT_EQ(pPage->Activate(parent.Handle(), &rc, FALSE), S_OK);
        HWND hwnd = PageDialog(parent.Handle());
        ASSERT_NE(hwnd, nullptr);
        EXPECT_FALSE(IsWindowVisible(hwnd)) << "hidden until the frame shows it";
        // With this style the parent's keyboard navigation goes into the page's controls instead
        // of treating the page as one control.
        EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
        RECT placed{};
        GetWindowRect(hwnd, &placed);
        // GetWindowRect gives screen coordinates, while the frame's rectangle is relative to the
        // parent's client area. The rectangle is mapped as two points, hence the count of 2.
        MapWindowPoints(HWND_DESKTOP, parent.Handle(), reinterpret_cast<POINT *>(&placed), 2);
        EXPECT_EQ(placed.left, 7);
        EXPECT_EQ(placed.top, 9);
        EXPECT_EQ(placed.right, 307);
        EXPECT_EQ(placed.bottom, 209);

        // Position and size both change, from 300 by 200 to 200 by 100, so a page that merely
        // shifted would end at the wrong bottom edge.
        const RECT moved = {20, 30, 220, 130};
        EXPECT_EQ(pPage->Move(&moved), S_OK);
        GetWindowRect(hwnd, &placed);
        MapWindowPoints(HWND_DESKTOP, parent.Handle(), reinterpret_cast<POINT *>(&placed), 2);
        EXPECT_EQ(placed.left, 20);
        EXPECT_EQ(placed.bottom, 130);

        // A frame may release a page it never deactivated: the dialog goes with it.
        pPage.Release();
        EXPECT_FALSE(IsWindow(hwnd));
        // The last release gives back the filter as well, although SetObjects(0) was not called.
        EXPECT_EQ(filter->RefCount(), 1u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 1) << "only the test's filter is left";
}

namespace
{

// An outer object that aggregates a page and counts the calls delegated to it.
class COuter : public IUnknown
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        // Counts the queries that reach the outer object, including refused ones.
        ++m_cQueries;
        if (!ppv)
            return E_POINTER;
        // IUnknown is answered here and not by the page, because an aggregate must show one
        // identity whichever interface is asked.
        if (riid == IID_IUnknown)
        {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The non-delegating query is needed: the page's ordinary one leads back to this object
        // and would recurse without end.
        return m_pInner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // Nothing is deleted at zero, as the outer object is a local variable of the test.
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    // A plain pointer: the test takes and gives back the reference by hand.
    CUnknown *m_pInner = nullptr;
    ULONG m_cRef = 1;
    int m_cQueries = 0;
};

} // namespace

TEST(PropertyPageBase, AggregatedPageDelegatesToItsOuterObject)
{
    for (const PageKind &kind : kPages)
    {
        SCOPED_TRACE(kind.pszName);
        COuter outer;
        HRESULT hr = S_OK;
        outer.m_pInner = kind.pfnCreate(&outer, &hr);
        ASSERT_NE(outer.m_pInner, nullptr);
        ASSERT_EQ(hr, S_OK);
        // This reference is counted in the page itself, apart from the outer count. It is what
        // keeps the page alive for the whole pass.
        outer.m_pInner->NonDelegatingAddRef();

        IPropertyPage *pPage = nullptr;
        ASSERT_EQ(
            outer.m_pInner->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void **>(&pPage)),
            S_OK);
        // The query went straight to the page, but the reference for the interface it returned was
        // added through the outer object: 1 becomes 2.
        EXPECT_EQ(outer.m_cRef, 2u) << "the reference belongs to the outer object";
        IUnknown *pUnk = nullptr;
        EXPECT_EQ(pPage->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk)), S_OK);
        EXPECT_EQ(pUnk, static_cast<IUnknown *>(&outer));
        // One, not two: the first query used the non-delegating path and did not pass through the
        // outer object.
        EXPECT_EQ(outer.m_cQueries, 1);
        // The IUnknown query raised the outer count to 3. These two releases bring it back to 1
        // and leave the page's own count alone.
        pUnk->Release();
        pPage->Release();
        EXPECT_EQ(outer.m_cRef, 1u);

        // The outer object is not counted here, so the one object is the page.
        EXPECT_EQ(CBaseObject::ObjectsActive(), 1);
        // Drops the page's own last reference, and the page is destroyed while its outer object
        // still exists.
        outer.m_pInner->NonDelegatingRelease();
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }
}
