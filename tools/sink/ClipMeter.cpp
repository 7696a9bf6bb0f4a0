/*
 * Counts the bytes at 0 and 255 in passing frames and keeps running totals, a maximum and a
 * one-time warning for another thread to read. OnFrame skips frames when counting has used up its
 * share of time; Totals and TakeWarning read the results under the same lock. The timing fields
 * are used outside that lock, so OnFrame calls must not overlap.
 */
#include "ClipMeter.h"

#include "FrameBytes.h"

namespace
{

// The share of the streaming thread's time that counting may take.
constexpr double kCountingBudget = 0.02;

} // namespace

HRESULT CClipMeter::OnFrame(const FrameView &frame)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Skipped frames are numbered too, so reported frame numbers are positions in the clip,
        // from 0.
        number = m_totals.framesSeen++;
    }
    if (number == 0)
        m_first = start;
    else if (m_spent.count() > kCountingBudget * (start - m_first).count())
        return S_OK;
    const VideoGeometry &g = *frame.pGeometry;
    const qx::tool::FrameRows rows{g.RowBytes(), g.stride, static_cast<size_t>(g.Rows())};
    // Counted outside the lock: the main thread only ever waits for the sums.
    const qx::tool::ExtremeCounts counts = qx::tool::CountExtremes(frame.pData, rows, m_bZeros);
    const uint64_t bytes = rows.Bytes();
    const double share255 = bytes ? 100.0 * counts.at255 / bytes : 0;
    const double share0 = bytes ? 100.0 * counts.at0 / bytes : 0;

    m_spent += Clock::now() - start;

    std::lock_guard<std::mutex> hold(m_lock);
    ClipTotals &t = m_totals;
    ++t.frames;
    t.bytes += bytes;
    t.at255 += counts.at255;
    t.at0 += counts.at0;
    t.lastShare255 = share255;
    t.lastShare0 = share0;
    // Strictly greater, so the earliest of equal frames is kept.
    if (share255 > t.maxShare255)
    {
        t.maxShare255 = share255;
        t.maxFrame = number;
    }
    if (m_warnShare > 0 && share255 > m_warnShare)
    {
        ++t.framesOverWarning;
        // m_bWarned stays set after TakeWarning clears m_bWarningDue, so later frames raise only
        // the count.
        if (!m_bWarned)
        {
            m_bWarned = m_bWarningDue = true;
            m_nWarnFrame = number;
            m_warnFrameShare = share255;
        }
    }
    return S_OK;
}

ClipTotals CClipMeter::Totals() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_totals;
}

bool CClipMeter::TakeWarning(uint64_t *pFrame, double *pShare)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bWarningDue)
        return false;
    m_bWarningDue = false;
    *pFrame = m_nWarnFrame;
    *pShare = m_warnFrameShare;
    return true;
}
