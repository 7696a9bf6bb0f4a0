/*
 * Puts a timing description onto a sample, leaving times or media times untouched when their
 * switch is off.
 */
#include "SampleTiming.h"

namespace qxtest
{

void ApplySampleTiming(IMediaSample *pSample, const SampleTiming &timing)
{
    REFERENCE_TIME tStart = timing.tStart, tStop = timing.tStop;
    // A null stop pointer gives the sample a start time only.
    if (timing.bTime)
        pSample->SetTime(&tStart, timing.bStop ? &tStop : nullptr);
    pSample->SetSyncPoint(timing.bSyncPoint);
    pSample->SetDiscontinuity(timing.bDiscontinuity);
    pSample->SetPreroll(timing.bPreroll);
    if (timing.bMediaTime)
    {
        LONGLONG tMediaStart = timing.tMediaStart, tMediaStop = timing.tMediaStop;
        pSample->SetMediaTime(&tMediaStart, &tMediaStop);
    }
}

} // namespace qxtest
