#include "PreviewWindow.h"

#include "PinLookup.h"
#include "TextOut.h"

namespace
{

constexpr wchar_t kDrainClass[] = L"QXVAddPreviewKeys";

} // namespace

CPreviewWindow::~CPreviewWindow()
{
    Close();
}

ToolResult CPreviewWindow::Create(IGraphBuilder *pGraph)
{
    HRESULT hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(&m_pRenderer));
    if (SUCCEEDED(hr))
        hr = pGraph->AddFilter(m_pRenderer, L"Preview");
    if (SUCCEEDED(hr))
        hr = FindFirstPin(m_pRenderer, PINDIR_INPUT, &m_pInput);
    if (FAILED(hr))
        return ToolResult(kExitNoDisplay,
                          L"cannot create the video renderer for the preview: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

ToolResult CPreviewWindow::Open(const std::wstring &title)
{
    HRESULT hr = m_pVideoWindow.QueryFrom(m_pRenderer.Get(), IID_IVideoWindow);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"the video renderer has no window: " + DescribeHResult(hr));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DrainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kDrainClass;
    RegisterClassW(&wc); // fails harmlessly when already registered
    m_hwndDrain =
        CreateWindowExW(0, kDrainClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (m_hwndDrain)
    {
        SetWindowLongPtrW(m_hwndDrain, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_pVideoWindow->put_MessageDrain(reinterpret_cast<OAHWND>(m_hwndDrain));
    }
    SetTitle(title);
    m_pVideoWindow->put_Visible(OATRUE);
    m_bShown = true;
    return ToolResult::Ok();
}

void CPreviewWindow::SetTitle(const std::wstring &title)
{
    if (!m_pVideoWindow || title == m_Title)
        return;
    m_Title = title;
    BSTR caption = SysAllocString(title.c_str());
    m_pVideoWindow->put_Caption(caption);
    SysFreeString(caption);
}

RECT CPreviewWindow::Placement() const
{
    long left = 0, top = 0, width = 0, height = 0;
    if (!m_pVideoWindow || FAILED(m_pVideoWindow->GetWindowPosition(&left, &top, &width, &height)))
        return RECT{};
    return RECT{left, top, left + width, top + height};
}

bool CPreviewWindow::Ended()
{
    if (m_bEnded || !m_bShown)
        return m_bEnded;
    long visible = OATRUE;
    if (m_pVideoWindow && SUCCEEDED(m_pVideoWindow->get_Visible(&visible)) && visible == OAFALSE)
        m_bEnded = true; // closed (the renderer hides its window when it is closed)
    return m_bEnded;
}

void CPreviewWindow::Close()
{
    if (m_pVideoWindow)
    {
        // The window itself goes with the renderer. Hiding it here can cost
        // seconds under an X server without a window manager, where Wine
        // waits for one to confirm.
        m_pVideoWindow->put_MessageDrain(0);
        m_pVideoWindow.Release();
    }
    if (m_hwndDrain)
    {
        DestroyWindow(m_hwndDrain);
        m_hwndDrain = nullptr;
    }
    m_bShown = false;
}

void CPreviewWindow::PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK CPreviewWindow::DrainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *pThis = reinterpret_cast<CPreviewWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (pThis && message == WM_KEYDOWN && (wParam == VK_ESCAPE || wParam == 'Q'))
    {
        pThis->m_bEnded = true;
        return 0;
    }
    // Wine's renderer passes the clicks on its frame here too, instead of
    // acting on them: a click on the close box then arrives as this.
    if (pThis && message == WM_NCLBUTTONUP && wParam == HTCLOSE)
    {
        pThis->m_bEnded = true;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
