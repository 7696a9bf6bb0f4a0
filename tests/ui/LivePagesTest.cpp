// Both pages on the real Video Add filter while it streams in the runtime's
// filter graph: a change on the page changes what the filter delivers.
#include <gtest/gtest.h>

#include <memory>

#include "AboutPage.h"
#include "AddSettingsPage.h"
#include "PageHarness.h"
#include "RuntimeChain.h"
#include "SettingsRegistry.h"
#include "TestMediaTypes.h"
#include "VideoAddFilter.h"
#include "resource.h"

namespace
{

// Each test gets its own filter, held from three sides at once: as a base filter, through its
// control interface and inside the running chain. The page under test sees the same object, so a
// click in the dialog can be checked both in the filter's attributes and in the number of frames
// delivered.
class LivePages : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Settings left by an earlier run would change the starting state, and the tests count on
        // the defaults: effect on, two frames, rate not preserved.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        HRESULT hr = S_OK;
        CUnknown *inner = CVideoAddFilter::CreateInstance(nullptr, &hr);
        // A new object has no reference yet. This temporary one keeps it alive during the query;
        // after the release below, the smart pointer is what holds it.
        inner->NonDelegatingAddRef();
        inner->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter));
        inner->NonDelegatingRelease();
        control.QueryFrom(filter.Get(), IID_IQXVAdd);

        chain = std::make_unique<qxtest::CRuntimeChain>(qxtest::MakeRgb24(8, 4), filter);
        ASSERT_EQ(chain->connected, S_OK);
        ASSERT_EQ(chain->Run(), S_OK);
    }
    void TearDown() override
    {
        // The chain was given the filter, so it goes first, then both interface pointers. Left to
        // the fixture's destructor, they would still be alive when the object count is checked.
        chain.reset();
        control.Release();
        filter.Release();
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    }

    // Sends n frames and returns how many came out.
    size_t Stream(int n)
    {
        // Counting from here lets one test call this several times, while the frame number runs on
        // from call to call.
        const size_t before = chain->sink->SampleCount();
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(chain->source->Send(qxtest::FrameSample(frame++, 10)), S_OK);
        return chain->sink->SampleCount() - before;
    }

    CComPtr<IPropertyPage> OpenPage(CreateFunction create)
    {
        // Site, object, activation, show: the order in which a frame drives a page.
        CComPtr<IPropertyPage> page = CreatePage(create);
        EXPECT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown *object = filter.Get();
        EXPECT_EQ(page->SetObjects(1, &object), S_OK);
        EXPECT_EQ(page->Activate(parent.Handle(), &kPageRect, FALSE), S_OK);
        EXPECT_EQ(page->Show(SW_SHOW), S_OK);
        return page;
    }
    void ClosePage(CComPtr<IPropertyPage> &page)
    {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page.Release();
    }

    CComPtr<IBaseFilter> filter;
    CComPtr<IQXVAdd> control;
    std::unique_ptr<qxtest::CRuntimeChain> chain;
    CParentWindow parent;
    CFakePageSite site;
    int frame = 0;
};

TEST_F(LivePages, AddSettingsChangesTheRunningFilterAndUndoesOnClose)
{
    EXPECT_EQ(Stream(4), 2u) << "pairs of frames by default";
    CComPtr<IPropertyPage> page = OpenPage(&CAddSettingsPage::CreateInstance);
    HWND dialog = PageDialog(parent.Handle());
    // SendMessage returns after the click has been handled, so the filter already has the new
    // setting when the next frames are sent.
    SendMessageW(GetDlgItem(dialog, IDC_PRESERVE_RATE), BM_CLICK, 0, 0);
    EXPECT_EQ(Stream(4), 4u) << "sliding window: one output per frame";
    SetItemText(dialog, IDC_FRAMES_EDIT, L"3");
    _ADDATTRIBUTES a{};
    control->GetAddAttributes(&a);
    EXPECT_EQ(a.nFrames, 3);
    EXPECT_EQ(a.bPreserveFrameRate, 1);
    EXPECT_EQ(page->IsPageDirty(), S_OK);

    ClosePage(page); // without Apply: the record when the page opened
    control->GetAddAttributes(&a);
    EXPECT_EQ(a.nFrames, 2);
    EXPECT_EQ(a.bPreserveFrameRate, 0);
    EXPECT_EQ(Stream(4), 2u);
}

TEST_F(LivePages, AddSettingsApplyKeepsTheChanges)
{
    CComPtr<IPropertyPage> page = OpenPage(&CAddSettingsPage::CreateInstance);
    HWND dialog = PageDialog(parent.Handle());
    // The effect starts enabled, so this click turns it off. Left on, three frames would give one
    // pair and thus one output.
    SendMessageW(GetDlgItem(dialog, IDC_ENABLE), BM_CLICK, 0, 0);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    ClosePage(page);
    EXPECT_EQ(Stream(3), 3u) << "effect off: every frame passes";
}

TEST_F(LivePages, AboutShowsTheFiltersTitle)
{
    CComPtr<IPropertyPage> page = OpenPage(&CAboutPage::CreateInstance);
    EXPECT_EQ(ItemText(PageDialog(parent.Handle()), IDC_ABOUT_TITLE), L"QUOR Video Add Filter");
    ClosePage(page);
}

} // namespace
