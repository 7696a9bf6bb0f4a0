/*
 * Copies what a sample reports about itself into a plain record that stays readable after the
 * sample is released.
 */
#include "SampleRecord.h"

#include <cstddef>

#include <BaseClasses.h>

namespace qxtest
{

// Fields the sample cannot supply keep their earlier values, and the bHas flags are only ever set,
// so pass a fresh record each time.
void RecordSampleProperties(IMediaSample *pSample, SampleRecord *pRecord)
{
    SampleRecord &r = *pRecord;
    r.pIdentity = pSample;
    r.hrTime = pSample->GetTime(&r.tStart, &r.tStop);
    r.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    r.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    r.bPreroll = pSample->IsPreroll() == S_OK;
    r.hrMediaTime = pSample->GetMediaTime(&r.tMediaStart, &r.tMediaStop);
    AM_MEDIA_TYPE *pmt = nullptr;
    // S_FALSE means no type is attached; on S_OK the caller owns the returned copy and must free
    // it.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt)
    {
        r.bHasMediaType = true;
        DeleteMediaType(pmt);
    }
    IMediaSample2 *pSample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void **>(&pSample2))))
    {
        r.bHasSample2 = true;
        // Up to the media type pointer: the fields every sample fills in.
        AM_SAMPLE2_PROPERTIES props = {};
        // On failure both fields keep their earlier values, though bHasSample2 is already true.
        if (SUCCEEDED(pSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                                              reinterpret_cast<BYTE *>(&props))))
        {
            r.dwStreamId = props.dwStreamId;
            r.dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        }
        pSample2->Release();
    }
}

} // namespace qxtest
