// What the tests' sources set on a sample besides its data: times, flags,
// media times, stream id and type-specific flags, with one way of setting
// the first four.
#pragma once

#include <windows.h>
#include <dshow.h>

namespace qxtest
{

struct SampleTiming
{
    bool bTime = true;
    REFERENCE_TIME tStart = 0;
    bool bStop = true;
    REFERENCE_TIME tStop = 400000;
    bool bSyncPoint = true;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    bool bMediaTime = false;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    DWORD dwStreamId = AM_STREAM_MEDIA;
    DWORD dwTypeSpecificFlags = 0;
};

// Times (when bTime), sync point, discontinuity, preroll and media times
// (when bMediaTime), in that order.
void ApplySampleTiming(IMediaSample *pSample, const SampleTiming &timing);

} // namespace qxtest
