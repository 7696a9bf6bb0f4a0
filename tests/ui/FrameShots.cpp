// Both pages inside the system's property frame, as an application opens them
// for the filter: the page classes are registered in this process only. The
// program shows the Add Settings page, switches to About and back, and closes
// the frame with OK. Given a folder, it saves a picture of the frame for each
// page there (this needs a display; with the null driver it only checks).
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <olectl.h>

#include <cstdio>
#include <string>
#include <thread>

#include "AboutPage.h"
#include "AddSettingsPage.h"
#include "FakeFilter.h"
#include "resource.h"

namespace
{

// The classes of the two pages.
const CLSID kClsidAddSettingsPage = {
    0xE2B7DB21, 0x38C5, 0x11D5, {0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9}};
const CLSID kClsidAboutPage = {0xE2B7DB44, 0x38C5, 0x11D5, {0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9}};
const wchar_t kCaption[] = L"QUOR Video Add Filter";

// Hands the property frame its pages without registry entries: each instance wraps one page
// class's static creation function. The instances are locals of main and must outlive their
// registration, so main revokes both before its inner block ends.
class CPageFactory : public IClassFactory
{
  public:
    using Create = CUnknown *(*)(LPUNKNOWN, HRESULT *);
    explicit CPageFactory(Create pfnCreate)
        : m_pfnCreate(pfnCreate)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Any other interface is refused with the out pointer already null, as COM callers expect.
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    // No count is kept, because main's scope alone decides the lifetime. The constants 2 and 1
    // only report that references remain, and Release must not delete an object that lives on the
    // stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An outer object may ask only for IUnknown, since under aggregation it needs the page's
        // own non-delegating unknown. Every other interface pointer would delegate its reference
        // counting to the outer object.
        if (pOuter && riid != IID_IUnknown)
            return E_NOINTERFACE;
        HRESULT hr = S_OK;
        CUnknown *pObject = m_pfnCreate(pOuter, &hr);
        // A creation function that returns null may leave hr at S_OK, and that case must still
        // come back as a failure.
        if (!pObject)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // Holds the page across the query. The release below then drops only this function's
        // reference: after a successful query the caller has its own, and after a failure nothing
        // is kept from here.
        pObject->NonDelegatingAddRef();
        if (SUCCEEDED(hr))
            hr = pObject->NonDelegatingQueryInterface(riid, ppv);
        pObject->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    Create m_pfnCreate;
};

// EnumWindows callback that stores the first match through lParam. The title only has to contain
// the caption, so words that the frame adds around it do no harm, and the process id keeps out a
// frame opened by another running copy of this program.
BOOL CALLBACK MatchFrame(HWND hwnd, LPARAM lParam)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t szText[256] = L"";
    GetWindowTextW(hwnd, szText, ARRAYSIZE(szText));
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && wcsstr(szText, kCaption))
    {
        *reinterpret_cast<HWND *>(lParam) = hwnd;
        // FALSE ends the enumeration, so a later window cannot overwrite the match.
        return FALSE;
    }
    return TRUE;
}

HWND FindFrame()
{
    // Stays null while no window matches, which WaitFor takes as "not yet".
    HWND hwnd = nullptr;
    EnumWindows(MatchFrame, reinterpret_cast<LPARAM>(&hwnd));
    return hwnd;
}

// Carries the request into MatchControl and the answer out through one LPARAM. hwnd stays null if
// nothing matches.
struct ControlSearch
{
    int nId; // 0: any id
    const wchar_t *pszClass;
    HWND hwnd;
};

BOOL CALLBACK MatchControl(HWND hwnd, LPARAM lParam)
{
    auto *p = reinterpret_cast<ControlSearch *>(lParam);
    wchar_t szClass[64] = L"";
    GetClassNameW(hwnd, szClass, ARRAYSIZE(szClass));
    // Window class names ignore case, hence _wcsicmp. IsWindowVisible also requires every parent
    // to be visible, so a control on a hidden page does not match, and DriveFrame can tell by this
    // which page is showing.
    if ((p->nId == 0 || GetDlgCtrlID(hwnd) == p->nId) && _wcsicmp(szClass, p->pszClass) == 0 &&
        IsWindowVisible(hwnd))
    {
        p->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A visible descendant of hwndRoot with the given control id and class.
HWND FindVisibleControl(HWND hwndRoot, int nId, const wchar_t *pszClass)
{
    ControlSearch search{nId, pszClass, nullptr};
    // Goes through nested children too, which is needed because the controls are children of a
    // page's dialog and not of the frame itself.
    EnumChildWindows(hwndRoot, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.hwnd;
}

// Polls until find() gives a window; null after a deadline generous enough
// for a loaded machine.
template <class Found> HWND WaitFor(Found find)
{
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;)
    {
        // Looks before it checks the time, so find() runs at least once, and once more after the
        // last sleep. The limit is 30 seconds, in steps of about 20 ms.
        if (HWND hwnd = find())
            return hwnd;
        if (GetTickCount64() >= deadline)
            return nullptr;
        Sleep(20);
    }
}

// Paints every invalid part of the frame now, on the frame's own thread (the
// paint messages are sent to it and this returns once they were handled), so
// that a picture shows what the page has just changed.
void PaintNow(HWND hwndFrame)
{
    RedrawWindow(hwndFrame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Saves the screen area of hwnd as a 24-bit BMP file.
bool SaveWindowPicture(HWND hwnd, const std::wstring &path)
{
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = cx;
    // A positive height makes a bottom-up bitmap, the row order of a BMP file, so the bits can be
    // written out unchanged.
    bmi.bmiHeader.biHeight = cy;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    void *pBits = nullptr;
    HDC hdcScreen = GetDC(nullptr);
    HDC hdcMem = CreateCompatibleDC(hdcScreen);
    HBITMAP hbm = CreateDIBSection(hdcScreen, &bmi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOld = SelectObject(hdcMem, hbm);
    // Reads the screen and not the window, so anything lying over the frame would be in the
    // picture too.
    const bool bCopied = BitBlt(hdcMem, 0, 0, cx, cy, hdcScreen, rc.left, rc.top, SRCCOPY) != FALSE;
    // The bitmap must be out of the DC before it can be deleted below.
    SelectObject(hdcMem, hOld);
    DeleteDC(hdcMem);
    ReleaseDC(nullptr, hdcScreen);

    bool bSaved = false;
    // Rows are padded to a multiple of four bytes: with cx = 5, 15 bytes of pixels become (15 + 3)
    // & ~3 = 16.
    const DWORD cbImage = static_cast<DWORD>(((cx * 3 + 3) & ~3) * cy);
    FILE *pFile = bCopied ? _wfopen(path.c_str(), L"wb") : nullptr;
    if (pFile)
    {
        BITMAPFILEHEADER bfh{};
        // Stored low byte first, this gives the letters "BM" that open a BMP file. The pixels
        // start after both headers, at 14 + 40 = 54 bytes.
        bfh.bfType = 0x4D42;
        bfh.bfOffBits = sizeof(bfh) + sizeof(bmi.bmiHeader);
        bfh.bfSize = bfh.bfOffBits + cbImage;
        bSaved = fwrite(&bfh, sizeof(bfh), 1, pFile) == 1 &&
                 fwrite(&bmi.bmiHeader, sizeof(bmi.bmiHeader), 1, pFile) == 1 &&
                 fwrite(pBits, cbImage, 1, pFile) == 1;
        fclose(pFile);
    }
    // pBits points into the bitmap's own memory, so this has to come after the last write.
    DeleteObject(hbm);
    return bSaved;
}

// Clicks tab nIndex of the frame's tab control, as the mouse does.
void ClickTab(HWND hwndTab, int nIndex)
{
    RECT rc{};
    // The tab control can fill rc from the frame's thread because both threads share one address
    // space. The rectangle is in the control's client coordinates, which the mouse messages use as
    // well.
    SendMessageW(hwndTab, TCM_GETITEMRECT, nIndex, reinterpret_cast<LPARAM>(&rc));
    const LPARAM pt = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessageW(hwndTab, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    SendMessageW(hwndTab, WM_LBUTTONUP, 0, pt);
}

// Runs beside the frame's modal loop; returns the number of failed checks.
int DriveFrame(const std::wstring &folder)
{
    int cFailed = 0;
    // A failed check is printed and counted, and the run goes on. Only a missing frame ends it
    // early, as nothing else could be tried then.
    auto check = [&cFailed](bool bOk, const char *pszWhat) {
        if (!bOk)
        {
            std::printf("FAILED: %s\n", pszWhat);
            ++cFailed;
        }
    };
    HWND hwndFrame = WaitFor(FindFrame);
    check(hwndFrame != nullptr, "the property frame opens");
    if (!hwndFrame)
        return cFailed;

    // The help line is on the Add Settings page only, so its appearance shows that this page is
    // up. The controls looked up after it need no wait of their own.
    HWND hwndHelp = WaitFor([&] { return FindVisibleControl(hwndFrame, IDC_HELPLINE, L"Static"); });
    check(hwndHelp != nullptr, "the Add Settings page shows first");
    HWND hwndFrames = FindVisibleControl(hwndFrame, IDC_FRAMES_EDIT, L"Edit");
    wchar_t szText[256] = L"";
    GetWindowTextW(hwndFrames, szText, ARRAYSIZE(szText));
    // main writes no record to the filter, so this is the count that the filter starts with.
    check(wcscmp(szText, L"2") == 0, "the page shows the filter's frame count");
    // The help line as the mouse over "Enable" leaves it.
    HWND hwndEnable = FindVisibleControl(hwndFrame, IDC_ENABLE, L"Button");
    // Imitates the message the system sends when the mouse moves, so the real cursor need not be
    // over the check box.
    SendMessageW(hwndEnable, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwndEnable),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    PaintNow(hwndFrame);
    if (!folder.empty())
        check(SaveWindowPicture(hwndFrame, folder + L"\\add-settings.bmp"),
              "picture of the Add Settings page");

    // Id 0 leaves the class as the only test besides visibility.
    HWND hwndTab = FindVisibleControl(hwndFrame, 0, WC_TABCONTROLW);
    check(hwndTab != nullptr, "the frame has tabs");
    // Tab numbers follow the order of the pages array in main: 0 is Add Settings, 1 is About.
    ClickTab(hwndTab, 1);
    HWND hwndLink = WaitFor([&] { return FindVisibleControl(hwndFrame, IDC_ABOUT_LINK, L"Static"); });
    check(hwndLink != nullptr, "the About page shows after its tab is clicked");
    HWND hwndTitle = FindVisibleControl(hwndFrame, IDC_ABOUT_TITLE, L"Static");
    GetWindowTextW(hwndTitle, szText, ARRAYSIZE(szText));
    check(wcscmp(szText, kCaption) == 0, "the About page shows the filter's title");
    PaintNow(hwndFrame);
    if (!folder.empty())
        check(SaveWindowPicture(hwndFrame, folder + L"\\about.bmp"), "picture of the About page");

    ClickTab(hwndTab, 0);
    check(WaitFor([&] { return FindVisibleControl(hwndFrame, IDC_HELPLINE, L"Static"); }) != nullptr,
          "the Add Settings page comes back");

    HWND hwndOk = GetDlgItem(hwndFrame, IDOK);
    check(hwndOk != nullptr, "the frame has an OK button");
    // Posted, not sent, so that this thread does not wait for a click that closes the frame. The
    // frame's own loop handles it, and OleCreatePropertyFrame then returns in main.
    PostMessageW(hwndOk, BM_CLICK, 0, 0);
    return cFailed;
}

} // namespace

int main(int argc, char **argv)
{
    std::wstring folder;
    if (argc > 1)
    {
        wchar_t szFolder[MAX_PATH] = L"";
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, szFolder, MAX_PATH);
        folder = szFolder;
    }
    // The property frame and its pages need OLE on this thread. The matching OleUninitialize comes
    // after the inner block, when the filter and factories are gone.
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);

    // Both threads add to this without a lock: main does not touch it between starting the driver
    // and joining it.
    int cFailed = 0;
    {
        CPageFactory settingsFactory(&CAddSettingsPage::CreateInstance);
        CPageFactory aboutFactory(&CAboutPage::CreateInstance);
        DWORD dwSettings = 0, dwAbout = 0;
        // With this in place, creating the class inside this process reaches the local factory.
        CoRegisterClassObject(kClsidAddSettingsPage, &settingsFactory, CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &dwSettings);
        CoRegisterClassObject(kClsidAboutPage, &aboutFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &dwAbout);

        CFakeFilter filter;
        IUnknown *pObject = filter->Unknown();
        CLSID pages[] = {kClsidAddSettingsPage, kClsidAboutPage};
        // Has to start before the next call, which does not return until the frame is closed, and
        // closing it is the driver's last step.
        std::thread driver([&] { cFailed += DriveFrame(folder); });
        const HRESULT hr =
            OleCreatePropertyFrame(nullptr, 0, 0, kCaption, 1, &pObject, 2, pages, 0, 0, nullptr);
        driver.join();
        if (hr != S_OK)
        {
            std::printf("FAILED: OleCreatePropertyFrame returned 0x%08lx\n", static_cast<unsigned long>(hr));
            ++cFailed;
        }
        CoRevokeClassObject(dwSettings);
        CoRevokeClassObject(dwAbout);
        // The one expected reference is the CFakeFilter's own. A count of 3 here would mean two
        // kept by the pages.
        if (filter->RefCount() != 1)
        {
            std::printf("FAILED: the pages keep %lu filter references\n", filter->RefCount() - 1);
            ++cFailed;
        }
    }
    // Checked after the inner block, so that the test's own filter reference has been given up
    // before the objects are counted.
    if (CBaseObject::ObjectsActive() != 0)
    {
        std::printf("FAILED: %ld page objects left\n", CBaseObject::ObjectsActive());
        ++cFailed;
    }
    OleUninitialize();
    // The success text has no conversion in it, and printf ignores the surplus argument.
    std::printf(cFailed ? "%d checks failed\n" : "frame shown and closed\n", cFailed);
    return cFailed ? 1 : 0;
}
