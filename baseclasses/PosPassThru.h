// The runtime's seeking pass-through, aggregated into a pin or filter.
#pragma once

#include <windows.h>
#include <dshow.h>

// Creates the seeking pass-through (CLSID_SeekingPassThru) aggregated by pAgg
// and initialises it at once for pPin (ISeekingPassThru::Init): the object
// must not be used before Init. *ppPassThru receives its inner IUnknown, which
// the caller owns; its IMediaSeeking and IMediaPosition pass calls to the
// upstream peer of pPin (bRenderer FALSE) or to the peer's filter's pins.
HRESULT CreatePosPassThru(IUnknown *pAgg, BOOL bRenderer, IPin *pPin, IUnknown **ppPassThru);
