#include "PreviewWindow.h"

#include "PinLookup.h"
#include "TextOut.h"

namespace
{

constexpr wchar_t kDrainClass[] = L"QXVAddPreviewKeys";

// The keys the preview acts on, as TakeKeys gives them; 0 for any other.
wchar_t PreviewKeyOf(WPARAM vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return static_cast<wchar_t>(vk);
    switch (vk)
    {
    case VK_OEM_PLUS:
    case VK_ADD:
        return L'+';
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
        return L'-';
    case VK_SPACE:
        return L' ';
    case VK_F1:
        return VK_F1;
    case VK_NUMPAD1:
        return L'1';
    default:
        return 0;
    }
}

// The largest size of the picture's aspect that fits width x height.
SIZE FitInto(SIZE picture, long width, long height)
{
    if (picture.cx <= 0 || picture.cy <= 0 || width <= 0 || height <= 0)
        return SIZE{width, height};
    // Whichever side limits: the other follows, rounded to the nearest pixel.
    if (static_cast<long long>(width) * picture.cy <= static_cast<long long>(height) * picture.cx)
        return SIZE{width, static_cast<long>((static_cast<long long>(width) * picture.cy * 2 + picture.cx) /
                                             (2 * picture.cx))};
    return SIZE{
        static_cast<long>((static_cast<long long>(height) * picture.cx * 2 + picture.cy) / (2 * picture.cy)),
        height};
}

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
    (void)m_pBasicVideo.QueryFrom(m_pRenderer.Get(), IID_IBasicVideo);
    SetTitle(title);
    // The renderer opens the window at the picture's size, wherever that ends.
    RECT work{};
    const SIZE video = VideoSize();
    const RECT placed = Placement();
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) &&
        (placed.right - placed.left > work.right - work.left ||
         placed.bottom - placed.top > work.bottom - work.top))
        FitToWorkArea();
    else if (video.cx > 0 && (placed.right > work.right || placed.bottom > work.bottom))
        m_pVideoWindow->SetWindowPosition(work.left, work.top, placed.right - placed.left,
                                          placed.bottom - placed.top);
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

std::vector<wchar_t> CPreviewWindow::TakeKeys()
{
    std::vector<wchar_t> keys;
    keys.swap(m_Keys);
    return keys;
}

SIZE CPreviewWindow::VideoSize() const
{
    long width = 0, height = 0;
    if (!m_pBasicVideo || FAILED(m_pBasicVideo->GetVideoSize(&width, &height)))
        return SIZE{0, 0};
    // Top-down frames state a negative height.
    return SIZE{width, height < 0 ? -height : height};
}

namespace
{

struct WindowSearch
{
    RECT placed;
    HWND hwnd;
};

BOOL CALLBACK MatchPlacement(HWND hwnd, LPARAM lParam)
{
    auto *p = reinterpret_cast<WindowSearch *>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    RECT rc{};
    if (pid == GetCurrentProcessId() && GetWindowRect(hwnd, &rc) && EqualRect(&rc, &p->placed))
    {
        p->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// The frame around the client area, as the renderer's window has it: the
// window of this process where the renderer says its window is.
RECT CPreviewWindow::Frame()
{
    if (!m_hwndVideo || !IsWindow(m_hwndVideo))
    {
        WindowSearch search{Placement(), nullptr};
        EnumWindows(MatchPlacement, reinterpret_cast<LPARAM>(&search));
        m_hwndVideo = search.hwnd;
    }
    RECT window{}, client{};
    if (!m_hwndVideo || !GetWindowRect(m_hwndVideo, &window) || !GetClientRect(m_hwndVideo, &client))
    {
        // Not found (not shown yet): the frame its styles give.
        long style = 0, exStyle = 0;
        m_pVideoWindow->get_WindowStyle(&style);
        m_pVideoWindow->get_WindowStyleEx(&exStyle);
        RECT frame{0, 0, 0, 0};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(exStyle));
        return frame;
    }
    POINT origin{0, 0};
    ClientToScreen(m_hwndVideo, &origin);
    return RECT{window.left - origin.x, window.top - origin.y, window.right - origin.x - client.right,
                window.bottom - origin.y - client.bottom};
}

void CPreviewWindow::SetClientSize(long width, long height)
{
    const RECT frame = Frame();
    const RECT placed = Placement();
    m_pVideoWindow->SetWindowPosition(placed.left, placed.top, width + frame.right - frame.left,
                                      height + frame.bottom - frame.top);
    KeepAspect();
}

void CPreviewWindow::ShowActualSize()
{
    const SIZE video = VideoSize();
    if (m_pVideoWindow && video.cx > 0)
        SetClientSize(video.cx, video.cy);
}

void CPreviewWindow::FitToWorkArea()
{
    RECT work{};
    const SIZE video = VideoSize();
    if (!m_pVideoWindow || video.cx <= 0 || !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        return;
    const RECT frame = Frame();
    const SIZE fitted = FitInto(video, (work.right - work.left) - (frame.right - frame.left),
                                (work.bottom - work.top) - (frame.bottom - frame.top));
    m_pVideoWindow->SetWindowPosition(work.left, work.top, fitted.cx + frame.right - frame.left,
                                      fitted.cy + frame.bottom - frame.top);
    KeepAspect();
}

void CPreviewWindow::KeepAspect()
{
    const SIZE video = VideoSize();
    if (!m_pVideoWindow || !m_pBasicVideo || video.cx <= 0)
        return;
    const RECT frame = Frame();
    const RECT placed = Placement();
    const long width = (placed.right - placed.left) - (frame.right - frame.left);
    const long height = (placed.bottom - placed.top) - (frame.bottom - frame.top);
    if (width <= 0 || height <= 0)
        return;
    const SIZE fitted = FitInto(video, width, height);
    const long left = (width - fitted.cx) / 2, top = (height - fitted.cy) / 2;
    long l = 0, t = 0, w = 0, h = 0;
    if (FAILED(m_pBasicVideo->GetDestinationPosition(&l, &t, &w, &h)) || l != left || t != top ||
        w != fitted.cx || h != fitted.cy)
        m_pBasicVideo->SetDestinationPosition(left, top, fitted.cx, fitted.cy);
    if (fitted.cx == width && fitted.cy == height)
        return;
    // The renderer draws only the picture and nothing beside it, where what
    // the window showed before would stay: the bars are painted here, again
    // each time, as the window may have been drawn over.
    HDC hdc = m_hwndVideo ? GetDC(m_hwndVideo) : nullptr;
    if (!hdc)
        return;
    const RECT bars[4] = {{0, 0, width, top},
                          {0, top + fitted.cy, width, height},
                          {0, top, left, top + fitted.cy},
                          {left + fitted.cx, top, width, top + fitted.cy}};
    for (const RECT &bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top)
            FillRect(hdc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(m_hwndVideo, hdc);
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
        m_pBasicVideo.Release();
        m_hwndVideo = nullptr;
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
    // A key held down repeats: each press counts once.
    if (pThis && message == WM_KEYDOWN && !(lParam & (1L << 30)))
    {
        if (const wchar_t key = PreviewKeyOf(wParam))
            pThis->m_Keys.push_back(key);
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
