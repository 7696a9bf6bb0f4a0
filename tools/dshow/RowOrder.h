// Asking the graph's own source for top-down rows. A DIB's rows run from the
// bottom up, while decoders make them from the top down, so a source that
// gives DIB order turns every frame over; the filter and the writer take
// either order, so the tool asks for the decoder's own when the source
// accepts it.
#pragma once

#include <windows.h>
#include <dshow.h>

// With pUpstream connected to pDownstream on a bottom-up RGB type: when the
// upstream pin accepts the same type with top-down rows, the two are joined
// again on it. S_OK when they were, S_FALSE when the type stays (refused, or
// already top-down, or QXVADD_SOURCE_ROWS=as-given); on a failure to join
// again they are left on the type they had.
HRESULT AskForTopDownRows(IGraphBuilder *pGraph, IPin *pUpstream, IPin *pDownstream);
