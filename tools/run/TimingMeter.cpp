#include "TimingMeter.h"

#include <algorithm>

namespace
{

// key * 2^shift: the lowest interval of a group (keys may be negative).
int64_t Scaled(int64_t key, unsigned shift)
{
    return key * (int64_t{1} << shift);
}

} // namespace

HRESULT CTimingMeter::OnFrame(const FrameView &frame)
{
    if (!frame.bHasTime)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bHaveTime)
        Count(frame.tStart - m_last);
    else
        m_first = frame.tStart;
    m_last = frame.tStart;
    m_bHaveTime = true;
    ++m_nFrames;
    return S_OK;
}

void CTimingMeter::Count(int64_t interval)
{
    m_shortest = m_nIntervals ? std::min(m_shortest, interval) : interval;
    m_longest = m_nIntervals ? std::max(m_longest, interval) : interval;
    ++m_nIntervals;
    for (;;)
    {
        const int64_t key = interval >> m_shift; // arithmetic: negative intervals group too
        auto at = std::lower_bound(m_groups.begin(), m_groups.end(), key,
                                   [](const Group &g, int64_t k) { return g.key < k; });
        if (at != m_groups.end() && at->key == key)
        {
            ++at->count;
            at->sum += interval - Scaled(key, m_shift);
            return;
        }
        if (m_groups.size() < kMaxIntervalValues)
        {
            m_groups.insert(at, Group{key, 1, interval - Scaled(key, m_shift)});
            return;
        }
        Coarsen();
    }
}

// Halves the resolution: neighbouring groups become one.
void CTimingMeter::Coarsen()
{
    ++m_shift;
    std::vector<Group> merged;
    merged.reserve(kMaxIntervalValues);
    for (const Group &g : m_groups)
    {
        const int64_t key = g.key >> 1;
        // The old group's values, measured from the new group's lowest one.
        const int64_t sum = g.sum + static_cast<int64_t>(g.count) * Scaled(g.key - 2 * key, m_shift - 1);
        if (!merged.empty() && merged.back().key == key)
        {
            merged.back().count += g.count;
            merged.back().sum += sum;
        }
        else
            merged.push_back(Group{key, g.count, sum});
    }
    m_groups.swap(merged);
}

// The middle interval in order (the upper one of two), as a sort would give
// it; from a group of several values, their mean.
int64_t CTimingMeter::Median() const
{
    const uint64_t middle = m_nIntervals / 2;
    uint64_t before = 0;
    for (const Group &g : m_groups)
    {
        if (before + g.count > middle)
        {
            const int64_t lowest = Scaled(g.key, m_shift);
            return lowest + (g.sum + static_cast<int64_t>(g.count / 2)) / static_cast<int64_t>(g.count);
        }
        before += g.count;
    }
    return m_longest;
}

TimingVerdict CTimingMeter::Verdict() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    TimingVerdict v;
    v.frames = m_nFrames;
    v.firstTime = m_first;
    v.lastTime = m_last;
    if (!m_nIntervals)
        return v;
    const int64_t median = Median();
    if (median <= 0 || m_shortest <= 0)
        return v; // times that do not advance: no rate to speak of
    v.known = true;
    const int64_t tolerance = 10000 + median / 200;
    v.constant = m_longest - median <= tolerance && median - m_shortest <= tolerance;
    v.rate = 1e7 / static_cast<double>(median);
    v.minRate = 1e7 / static_cast<double>(m_longest);
    v.maxRate = 1e7 / static_cast<double>(m_shortest);
    if (m_last > m_first)
        v.averageRate = 1e7 * static_cast<double>(m_nFrames - 1) / static_cast<double>(m_last - m_first);
    return v;
}

void TimingVerdict::PreferStatedRate(double statedRate)
{
    // The slowest and fastest rates are of whole ticks: the stated rate lies
    // between them when the ticks are the stated intervals rounded.
    const double slack = 1e-9;
    if (known && constant && statedRate > 0 && statedRate >= minRate * (1 - slack) &&
        statedRate <= maxRate * (1 + slack))
        rate = statedRate;
}
