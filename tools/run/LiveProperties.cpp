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
    m_bClosed = false;
    m_At = at;
    m_bPlaced = false;
    m_evClose.Reset();
    // The filter is free-threaded, so the frame's thread may use the same
    // pointer; the run holds a reference until this thread has ended.
    m_thread = std::thread([this, pFilter, &loader] {
        m_nThreadId = GetCurrentThreadId();
        // The frame needs a single-threaded apartment of its own.
        if (SUCCEEDED(OleInitialize(nullptr)))
        {
            m_Result = ShowFilterProperties(pFilter, loader, m_evClose);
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
