// Stopping a graph whatever state its change of state left it in.
#pragma once

#include <dshow.h>

// Stops the graph through its media control, then each of its filters that
// is still paused or running. A Run or Pause that fails part way leaves the
// filters it reached paused while the graph manager counts itself stopped,
// so its own Stop does nothing; and a graph cannot let go of filters whose
// pins are still active.
void StopGraphAndFilters(IGraphBuilder *pGraph);
