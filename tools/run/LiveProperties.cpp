#include "LiveProperties.h"

#include <ole2.h>

#include "FilterSettings.h"

namespace
{

BOOL CALLBACK FindVisibleWindow(HWND hwnd, LPARAM lParam)
{
    if (!IsWindowVisible(hwnd))
        return TRUE;
    *reinterpret_cast<HWND *>(lParam) = hwnd;
    return FALSE;
}

} // namespace

CLiveProperties::~CLiveProperties()
{
    Close();
}

void CLiveProperties::Open(IBaseFilter *pFilter, const CFilterLoader &loader, POINT at)
{
    Start([pFilter, &loader](HANDLE hClose) { return ShowFilterProperties(pFilter, loader, hClose); }, at);
}

void CLiveProperties::OpenDevice(IBaseFilter *pFilter, const std::wstring &name, POINT at)
{
    Start(
        [pFilter, name](HANDLE hClose) {
            return ShowPropertyFrame(pFilter, name, L"the device \"" + name + L"\"", nullptr, kExitInput,
                                     hClose);
        },
        at);
}

void CLiveProperties::Start(std::function<ToolResult(HANDLE hClose)> show, POINT at)
{
    m_bClosed = false;
    m_At = at;
    m_bPlaced = false;
    m_evClose.Reset();
    // The filter is free-threaded, so the frame's thread may use the same
    // pointer; the run holds a reference until this thread has ended.
    m_thread = std::thread([this, show] {
        m_nThreadId = GetCurrentThreadId();
        // The frame needs a single-threaded apartment of its own.
        if (SUCCEEDED(OleInitialize(nullptr)))
        {
            m_Result = show(m_evClose);
            OleUninitialize();
        }
        else
            m_Result = ToolResult(kExitFailure, L"COM does not start on the property frame's thread");
        m_bClosed = true;
    });
}

// The system centres a frame without an owner; here it goes beside the
// picture, so that both can be seen.
void CLiveProperties::Place()
{
    const DWORD id = m_nThreadId.load();
    if (m_bPlaced || !id || m_bClosed)
        return;
    HWND hwnd = nullptr;
    EnumThreadWindows(id, FindVisibleWindow, reinterpret_cast<LPARAM>(&hwnd));
    if (!hwnd)
        return;
    SetWindowPos(hwnd, nullptr, m_At.x, m_At.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_bPlaced = true;
}

// The frame closes as on Ctrl+C, whatever it is doing.
void CLiveProperties::Close()
{
    if (!m_thread.joinable())
        return;
    m_evClose.Set();
    m_thread.join();
}
