// The property frame on the running filter: shown on a thread of its own, so
// that the run goes on (frames, the preview window, Ctrl+C) while it is open.
// The pages write every change to the filter at once; what the frame leaves
// stays in force for the rest of the run.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "Locks.h"
#include "ToolResult.h"

class CFilterLoader;

class CLiveProperties
{
  public:
    CLiveProperties() = default;
    // Closes the frame if it is still open.
    ~CLiveProperties();
    CLiveProperties(const CLiveProperties &) = delete;
    CLiveProperties &operator=(const CLiveProperties &) = delete;

    // The filter and the loader must outlive this object. at: where on the
    // screen the frame goes, once it is there.
    void Open(IBaseFilter *pFilter, const CFilterLoader &loader, POINT at);
    // Another filter's own pages (a capture device's): registered pages only.
    void OpenDevice(IBaseFilter *pFilter, const std::wstring &name, POINT at);
    // Moves the frame to its place once it has appeared; called now and then
    // from the thread that opened it.
    void Place();
    // Closes the frame and waits for its thread.
    void Close();
    // The frame's own result, once it has closed (kExitInterrupted when Close closed it).
    const ToolResult &Result() const { return m_Result; }

  private:
    void Start(std::function<ToolResult(HANDLE hClose)> show, POINT at);

    std::thread m_thread;
    std::atomic<DWORD> m_nThreadId{0};
    std::atomic<bool> m_bClosed{false};
    CAMEvent m_evClose{TRUE};
    POINT m_At{};
    bool m_bPlaced = false;
    ToolResult m_Result;
};
