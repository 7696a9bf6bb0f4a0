// Starting the filter's window again while it streams, as a user's own
// application can through IQXVAdd: the next output frame is made only of the
// input frames that come after the restart. Shared by every part of the
// host that restarts (the preview's R key among them).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <functional>

#include "ToolResult.h"

class CInputTap;

// On an application thread, never the streaming thread. The tap holds the
// frames back while the filter's settings are changed and put back, so that
// no frame sees the change in between; whileWaiting is called while the
// frame in flight is waited for (the preview pumps its messages there).
// *pNextFrame: the input frame (counted from 0) the window starts again with.
ToolResult RestartFilterWindow(IBaseFilter *pFilter, CInputTap *pTap,
                               const std::function<void()> &whileWaiting, uint64_t *pNextFrame);
