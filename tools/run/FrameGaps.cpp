#include "FrameGaps.h"

bool CFrameGaps::Usual(int64_t interval) const
{
    // Half a frame of slack: containers round times to their ticks.
    const int64_t d = interval - m_nDuration;
    return (d < 0 ? -d : d) <= m_nDuration / 2;
}

void CFrameGaps::Judge(int64_t before, int64_t interval, bool bUsualAfter, uint64_t *pMissing,
                       bool *pIrregular) const
{
    if (Usual(interval))
        return;
    if (interval > m_nDuration && Usual(before) && bUsualAfter)
        *pMissing += static_cast<uint64_t>((interval + m_nDuration / 2) / m_nDuration) - 1;
    else
        *pIrregular = true;
}

HRESULT CFrameGaps::OnFrame(const FrameView &frame)
{
    if (!frame.bHasTime || m_nDuration <= 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nTimes > 0)
    {
        const int64_t interval = frame.tStart - m_last;
        // The first interval has no usual one before it: taken as if it had.
        if (m_nTimes > 1)
            Judge(m_nTimes > 2 ? m_before : m_nDuration, m_pending, Usual(interval), &m_nMissing,
                  &m_bIrregular);
        m_before = m_pending;
        m_pending = interval;
    }
    m_last = frame.tStart;
    ++m_nTimes;
    return S_OK;
}

uint64_t CFrameGaps::Missing() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint64_t missing = m_nMissing;
    bool irregular = m_bIrregular;
    // The last interval has none after it: taken as if it were usual.
    if (m_nTimes > 1)
        Judge(m_nTimes > 2 ? m_before : m_nDuration, m_pending, true, &missing, &irregular);
    return irregular ? 0 : missing;
}

bool CFrameGaps::Regular() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint64_t missing = m_nMissing;
    bool irregular = m_bIrregular;
    if (m_nTimes > 1)
        Judge(m_nTimes > 2 ? m_before : m_nDuration, m_pending, true, &missing, &irregular);
    return m_nDuration > 0 && m_nTimes > 1 && !irregular;
}
