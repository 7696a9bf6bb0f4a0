/*
 * Collects the intervals between frame start times and judges from them whether the input's rate
 * is constant. OnFrame and Verdict share the data under one lock, so a verdict can be taken while
 * frames still arrive.
 */
#include "TimingMeter.h"

#include <algorithm>

HRESULT CTimingMeter::OnFrame(const FrameView &frame)
{
    // A frame without a time is not counted, so the next interval spans the gap it leaves.
    if (!frame.bHasTime)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bHaveTime)
        m_intervals.push_back(frame.tStart - m_last);
    else
        m_first = frame.tStart;
    m_last = frame.tStart;
    m_bHaveTime = true;
    ++m_nFrames;
    return S_OK;
}

TimingVerdict CTimingMeter::Verdict() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    TimingVerdict v;
    v.frames = m_nFrames;
    v.firstTime = m_first;
    v.lastTime = m_last;
    if (m_intervals.empty())
        return v;
    // Sorts a copy, as the method is const and the recorded order stays as it was.
    std::vector<int64_t> sorted = m_intervals;
    std::sort(sorted.begin(), sorted.end());
    const int64_t median = sorted[sorted.size() / 2];
    const int64_t shortest = sorted.front(), longest = sorted.back();
    if (median <= 0 || shortest <= 0)
        return v; // times that do not advance: no rate to speak of
    v.known = true;
    // In 100 ns units this is 1 ms plus half a percent. Intervals of 330000, 330000 and 340000
    // have the median 330000 and a tolerance of 11650, so the difference of 10000 counts as
    // constant.
    const int64_t tolerance = 10000 + median / 200;
    v.constant = longest - median <= tolerance && median - shortest <= tolerance;
    v.rate = 1e7 / static_cast<double>(median);
    v.minRate = 1e7 / static_cast<double>(longest);
    v.maxRate = 1e7 / static_cast<double>(shortest);
    // Those three intervals belong to 4 frames over 1000000 units: 1e7 * 3 / 1000000 = 30
    // frames/s, where the median alone gives 30.3.
    if (m_last > m_first)
        v.averageRate = 1e7 * static_cast<double>(m_nFrames - 1) / static_cast<double>(m_last - m_first);
    return v;
}
