// What the filter's input must accept, written from the documented rules for
// its media types (with the frame size bounded by the signed 32-bit buffer
// fields), and random media types around those rules for the campaigns.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>

#include "GuardedMemory.h"
#include "Rng.h"

namespace qxrel
{

// Bytes of one frame, rows padded to 32 bits; 0 when the width or bit count
// is not positive. Computed in 64 bits, so nothing wraps.
uint64_t FrameBytes(int32_t width, int32_t height, int32_t bitCount);

// The bitmap header of a type that has a whole VIDEOINFOHEADER, else null.
const BITMAPINFOHEADER *BitmapHeader(const AM_MEDIA_TYPE &mt);

// The input pin takes the type (QueryAccept S_OK, a connection succeeds).
bool InputAccepts(const AM_MEDIA_TYPE &mt);
// The frame size of an accepted type.
uint64_t FrameSizeOfType(const AM_MEDIA_TYPE &mt);

// A well-formed type of the kind the filter takes (RGB24, or RGB8 with a
// gray table), of the given geometry.
CGuardedMediaType MakeVideoType(int32_t width, int32_t height, bool bGray, uint32_t nClrUsed = 0);

// Random types: every major type, subtype and format type of interest,
// format blocks null, short, exact and long, bitmap headers with huge,
// negative, zero and overflowing fields, and colour tables gray or not, whole
// or cut. Geometry stays small unless bHuge.
CGuardedMediaType RandomMediaType(CRng &rng, bool bHuge);
// A random acceptable type whose frames stay within cbMaxFrame bytes.
CGuardedMediaType RandomAcceptableType(CRng &rng, uint64_t cbMaxFrame);

// Short text naming the type's main fields, for findings.
const char *DescribeType(const AM_MEDIA_TYPE &mt, char *buffer, size_t cb);

} // namespace qxrel
