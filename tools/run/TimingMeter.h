// The input's timing as its frames pass the tap: constant or variable frame
// rate, and the rates seen. Intervals within a millisecond (and half a
// percent) of the usual one count as constant: containers store times in
// whole ticks (29.97 frames/s in milliseconds is 33, 33, 34 ms ...).
//
// The meter's memory does not grow with the run (a device may stream for
// days): it counts how often each interval occurs. Intervals with container
// ticks take few values; past kMaxIntervalValues distinct ones, neighbouring
// values share a count (the median is then the mean of its group).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "FrameObserver.h"

struct TimingVerdict
{
    bool known = false; // at least two frames with times
    bool constant = false;
    double rate = 0;        // frames per second from the usual interval (median)
    double averageRate = 0; // (frames - 1) over the time from first to last
    double minRate = 0, maxRate = 0;
    int64_t firstTime = 0, lastTime = 0;
    uint64_t frames = 0;

    // The rate a stream states for itself (0: none) replaces the measured
    // one where every interval fits it: times in whole milliseconds put
    // 30 frames/s 33 and 34 ms apart, and the usual 33 ms is 30.303 frames/s.
    void PreferStatedRate(double statedRate);
};

class CTimingMeter : public IFrameObserver
{
  public:
    static constexpr size_t kMaxIntervalValues = 4096;

    HRESULT OnFrame(const FrameView &frame) override;
    TimingVerdict Verdict() const;

  private:
    // Intervals whose values agree above the lowest `m_shift` bits.
    struct Group
    {
        int64_t key = 0;
        uint64_t count = 0;
        int64_t sum = 0; // of the intervals' values less the group's lowest value
    };
    void Count(int64_t interval);
    void Coarsen();
    int64_t Median() const;

    mutable std::mutex m_lock;   // written on the streaming thread, read on the main one
    std::vector<Group> m_groups; // by key, at most kMaxIntervalValues
    unsigned m_shift = 0;
    uint64_t m_nIntervals = 0;
    int64_t m_shortest = 0, m_longest = 0;
    int64_t m_first = 0, m_last = 0;
    uint64_t m_nFrames = 0;
    bool m_bHaveTime = false;
};
