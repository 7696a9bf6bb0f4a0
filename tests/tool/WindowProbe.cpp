// Tells a test where a window of another program is on the screen, so that
// it can take its picture or click it as a person would.
//
//   qxvadd_window_probe client TITLE_START         the client area: X Y WIDTH HEIGHT
//   qxvadd_window_probe window TITLE_START         the whole window: X Y WIDTH HEIGHT
//   qxvadd_window_probe control TITLE_START ID     the centre of a control: X Y
//   qxvadd_window_probe foreground TITLE_START     exit code 0 when that window is the active one
//   qxvadd_window_probe resize TITLE_START W H      sizes the whole window to W x H, as a user's drag would
//
// TITLE_START is the start of a visible top-level window's title. Exit code 1
// when there is no such window or control.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct Search
{
    std::wstring titleStart;
    HWND hwnd;
};

BOOL CALLBACK MatchTitle(HWND hwnd, LPARAM lParam)
{
    auto *p = reinterpret_cast<Search *>(lParam);
    wchar_t text[512] = L"";
    GetWindowTextW(hwnd, text, 512);
    if (IsWindowVisible(hwnd) && std::wstring(text).compare(0, p->titleStart.size(), p->titleStart) == 0)
    {
        p->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct ControlSearch
{
    int id;
    HWND hwnd;
};

BOOL CALLBACK MatchControl(HWND hwnd, LPARAM lParam)
{
    auto *p = reinterpret_cast<ControlSearch *>(lParam);
    if (GetDlgCtrlID(hwnd) == p->id && IsWindowVisible(hwnd))
    {
        p->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring mode = argc > 2 ? argv[1] : L"";
    if (!(((mode == L"client" || mode == L"window" || mode == L"foreground") && argc == 3) ||
          (mode == L"control" && argc == 4) || (mode == L"resize" && argc == 5)))
    {
        std::fprintf(stderr, "usage: qxvadd_window_probe client|window|foreground TITLE_START | control "
                             "TITLE_START ID | resize TITLE_START W H\n");
        return 2;
    }
    Search search{argv[2], nullptr};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    if (!search.hwnd)
        return 1;
    if (mode == L"foreground")
    {
        const bool bActive = GetForegroundWindow() == search.hwnd;
        std::printf("%d\n", bActive ? 1 : 0);
        return bActive ? 0 : 1;
    }
    if (mode == L"resize")
    {
        const int width = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
        const int height = static_cast<int>(std::wcstol(argv[4], nullptr, 10));
        return SetWindowPos(search.hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER) ? 0 : 1;
    }
    if (mode == L"window")
    {
        RECT rc{};
        GetWindowRect(search.hwnd, &rc);
        std::printf("%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
        return 0;
    }
    if (mode == L"client")
    {
        RECT rc{};
        GetClientRect(search.hwnd, &rc);
        POINT origin{0, 0};
        ClientToScreen(search.hwnd, &origin);
        std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, rc.right - rc.left, rc.bottom - rc.top);
        return 0;
    }
    ControlSearch control{static_cast<int>(std::wcstol(argv[3], nullptr, 10)), nullptr};
    EnumChildWindows(search.hwnd, MatchControl, reinterpret_cast<LPARAM>(&control));
    if (!control.hwnd)
        return 1;
    RECT rc{};
    GetWindowRect(control.hwnd, &rc);
    std::printf("%ld %ld\n", (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    return 0;
}
