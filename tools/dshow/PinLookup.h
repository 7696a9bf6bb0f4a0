// Finding a filter's pins by direction, for the graphs the tool builds.
#pragma once

#include <dshow.h>

// The first pin of `direction`, with a reference; VFW_E_NOT_FOUND when the
// filter has none.
HRESULT FindFirstPin(IBaseFilter *pFilter, PIN_DIRECTION direction, IPin **ppPin);
