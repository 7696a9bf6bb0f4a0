/*
 * Judges frames one at a time, in stream order, and names the reason for a restart. Judge first
 * lets TimeGap bring the time record up to date, then returns the first cause that applies, so a
 * requested restart hides a cut at the same frame. The record and the first-frame flag carry over
 * from call to call, so each frame must be judged once.
 */
#include "RestartRule.h"

namespace qx::tool
{

const wchar_t *DescribeCause(RestartCause cause)
{
    switch (cause)
    {
    case RestartCause::Request:
        return L"asked for";
    case RestartCause::Flush:
        return L"flush";
    case RestartCause::Discontinuity:
        return L"discontinuity";
    case RestartCause::Gap:
        return L"time gap";
    case RestartCause::Cut:
        return L"cut";
    case RestartCause::None:
        break;
    }
    return L"none";
}

// Every frame's time feeds the record, whatever the verdict, so that one
// gap restarts once.
bool CRestartRule::TimeGap(const FrameFacts &facts)
{
    if (!facts.hasTime)
        return false;
    const bool bHadTime = m_bHaveTime;
    const int64_t interval = facts.start - m_lastStart;
    m_bHaveTime = true;
    m_lastStart = facts.start;
    if (!bHadTime)
        return false;
    // Returns before the learning below, so a learnt duration is above zero.
    if (interval <= 0)
        return true;
    if (m_duration == 0)
    {
        m_duration = interval;
        m_bLearnt = true;
        return false;
    }
    // A learnt duration follows a stream that turns out to be faster.
    if (m_bLearnt && interval < m_duration)
        m_duration = interval;
    // With a duration of 400000, an interval of 800000 passes and 800001 is a gap.
    return interval > 2 * m_duration;
}

RestartCause CRestartRule::Judge(const FrameFacts &facts)
{
    const bool bGap = TimeGap(facts);
    if (m_bFirst)
    {
        m_bFirst = false;
        return RestartCause::None;
    }
    if (facts.requested)
        return RestartCause::Request;
    if (facts.afterFlush)
        return RestartCause::Flush;
    if (facts.discontinuity)
        return RestartCause::Discontinuity;
    if (bGap)
        return RestartCause::Gap;
    if (m_threshold > 0 && facts.difference > m_threshold)
        return RestartCause::Cut;
    return RestartCause::None;
}

} // namespace qx::tool
