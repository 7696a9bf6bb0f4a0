// Starts the filter's integration window again, so that no output frame
// mixes two scenes: on the user's request (RequestRestart, the preview's
// key) and, with --restart-on-cut, at an abrupt change of the picture, a gap
// in the time stamps, frames the source lost, a discontinuity or a flush.
//
// The decision is made on the streaming thread, in the input tap, before the
// frame reaches the filter. The restart itself goes through the filter's
// control interface, as an application's would, and is made on the main
// thread while the streaming thread holds that frame back: the settings
// operations may ask the graph manager for its state, which the streaming
// thread must not do (a stop holds the graph while it waits for that very
// thread). No frame is dropped; the frame that caused the restart is the
// first of the new window.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ComPtr.h"
#include "FrameObserver.h"
#include "QXVAddInterfaces.h"
#include "RestartRule.h"
#include "ToolResult.h"

class CWindowRestarter : public IFrameObserver
{
  public:
    CWindowRestarter();
    ~CWindowRestarter();
    CWindowRestarter(const CWindowRestarter &) = delete;
    CWindowRestarter &operator=(const CWindowRestarter &) = delete;

    // Before streaming: the filter whose window restarts.
    ToolResult Attach(IBaseFilter *pFilter);
    // Before streaming: restart on the events of --restart-on-cut. A cut
    // threshold of 0 leaves cuts out.
    void SetAutomatic(double cutThreshold, int64_t frameDuration);

    // Any thread: the window starts again at the next input frame.
    void RequestRestart() { m_bRequested = true; }

    // Streaming thread: judges the frame; waits while a restart is made.
    HRESULT OnFrame(const FrameView &frame) override;

    // Main thread: signalled while a restart waits for Serve().
    HANDLE WantedEvent() const { return m_hWanted; }
    // Main thread: makes the restart that waits, if one does.
    void Serve();
    // Main thread, before the graph stops: frames no longer wait for restarts.
    void Close();

    // The restarts made so far, in order.
    std::vector<qx::tool::RestartEvent> Events() const;

  private:
    // Into sliding mode and back (batch), or averaging changed and changed
    // back (sliding window): either change starts the integration again,
    // and the settings end as they were.
    void RestartThroughSettings();

    CComPtr<IQXVAdd> m_pVAdd;
    qx::tool::CRestartRule m_Rule;
    bool m_bAutomatic = false;
    double m_cutThreshold = 0;
    std::vector<uint8_t> m_previous; // the last frame, for the difference (streaming thread)
    std::atomic<bool> m_bRequested{false};
    HANDLE m_hWanted = nullptr; // auto-reset: a restart waits
    HANDLE m_hDone = nullptr;   // auto-reset: it was made
    HANDLE m_hClosed = nullptr; // manual-reset: no more waiting
    mutable std::mutex m_lock;
    bool m_bPending = false;
    qx::tool::RestartEvent m_pending;
    std::vector<qx::tool::RestartEvent> m_events;
};
