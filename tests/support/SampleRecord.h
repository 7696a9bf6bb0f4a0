// What the tests' sinks record of every sample they get, beside what each
// keeps of its own: its identity, times, flags, media times, attached type,
// stream id and type-specific flags.
#pragma once

#include <windows.h>
#include <dshow.h>

namespace qxtest
{

struct SampleRecord
{
    IMediaSample *pIdentity = nullptr; // compared only, never used
    HRESULT hrTime = E_FAIL;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    bool bSyncPoint = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    HRESULT hrMediaTime = E_FAIL;
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    bool bHasMediaType = false;
    bool bHasSample2 = false;
    DWORD dwStreamId = AM_STREAM_MEDIA;
    DWORD dwTypeSpecificFlags = 0;
};

// The sample's properties into *pRecord (the stream id and type-specific
// flags through IMediaSample2, when it has it).
void RecordSampleProperties(IMediaSample *pSample, SampleRecord *pRecord);

} // namespace qxtest
