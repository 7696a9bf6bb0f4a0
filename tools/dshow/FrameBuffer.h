// Buffers for whole frames: agreeing them with an allocator, and taking one
// from an output pin's agreed allocator.
#pragma once

#include "BaseClasses.h"

// The next free sample and its data, at least cbFrame bytes: the allocator's
// failure (decommitted: the filter is stopping), or VFW_E_BUFFER_OVERFLOW for
// a buffer too small, with nothing held.
HRESULT GetFrameBuffer(CBaseOutputPin &pin, size_t cbFrame, IMediaSample **ppSample, BYTE **ppData);

// At least cBuffers (or as many as downstream requires) of cbBuffer bytes,
// with the rest of the downstream requirements; E_FAIL when the allocator
// grants smaller buffers or none. *pActual gets what it granted.
HRESULT AgreeFrameBuffers(IMemAllocator *pAlloc, const ALLOCATOR_PROPERTIES &required, long cBuffers,
                          long cbBuffer, ALLOCATOR_PROPERTIES *pActual);
