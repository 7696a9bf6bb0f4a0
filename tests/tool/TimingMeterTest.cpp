// The input's timing: the verdict as a sort of every interval gives it, from
// a meter whose memory stays the same however long the stream.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include "TimingMeter.h"

// The heap this program holds, counted through the global allocation
// functions, which every container here uses.
namespace
{
// Checks CTimingMeter against a plain reference. TimesOf builds a list of frame times, Measure
// feeds it to a meter one frame at a time, and SortedVerdict works out the expected verdict from
// the full list of intervals. A second test lets a stated rate replace the measured one. The last
// test reads this counter, which the replaced operator new and delete keep up to date, before and
// after a long run to see whether the meter's memory grows.
std::atomic<long long> g_heapBytes{0};
}

// Counts the size the heap reports for the block, not cb, because delete gets just the pointer and
// must subtract the same number. A request for 0 bytes becomes 1, as malloc(0) may return null,
// which would be taken for a failure here.
void *operator new(size_t cb)
{
    void *p = malloc(cb ? cb : 1);
    if (!p)
        throw std::bad_alloc();
    g_heapBytes += static_cast<long long>(_msize(p));
    return p;
}

void operator delete(void *p) noexcept
{
    if (!p)
        return;
    // The size has to be read before free, while the block still exists.
    g_heapBytes -= static_cast<long long>(_msize(p));
    free(p);
}

// Forwards to the form above, so both kinds of delete count alike.
void operator delete(void *p, size_t) noexcept
{
    operator delete(p);
}

namespace
{

// The verdict from every interval, sorted: what the meter must report.
TimingVerdict SortedVerdict(const std::vector<int64_t> &times)
{
    // Needs at least two times: with one there is no interval to take the median of.
    TimingVerdict v;
    v.frames = times.size();
    v.firstTime = times.front();
    v.lastTime = times.back();
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < times.size(); ++i)
        intervals.push_back(times[i] - times[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    // With an even number of intervals this is the upper of the two middle ones: index 2 of 4.
    const int64_t median = intervals[intervals.size() / 2];
    // One interval of zero or less leaves the verdict unknown, with its rates at their defaults;
    // the frame count and the end times are already set.
    if (median <= 0 || intervals.front() <= 0)
        return v;
    v.known = true;
    // Times are in units of 100 ns, so this is 1 ms plus half a percent: for a median of 400000 it
    // gives 10000 + 2000 = 12000.
    const int64_t tolerance = 10000 + median / 200;
    v.constant = intervals.back() - median <= tolerance && median - intervals.front() <= tolerance;
    v.rate = 1e7 / static_cast<double>(median);
    // The longest interval gives the lowest rate and the shortest the highest.
    v.minRate = 1e7 / static_cast<double>(intervals.back());
    v.maxRate = 1e7 / static_cast<double>(intervals.front());
    v.averageRate =
        1e7 * static_cast<double>(times.size() - 1) / static_cast<double>(times.back() - times.front());
    return v;
}

TimingVerdict Measure(CTimingMeter &meter, const std::vector<int64_t> &times)
{
    VideoGeometry geometry;
    for (size_t i = 0; i < times.size(); ++i)
    {
        FrameView frame;
        frame.pGeometry = &geometry;
        frame.tStart = times[i];
        frame.bHasTime = true;
        frame.index = i;
        EXPECT_EQ(meter.OnFrame(frame), S_OK);
    }
    return meter.Verdict();
}

struct TimingCase
{
    const char *name;
    std::vector<int64_t> times;
    double rateTolerance; // relative; 0 where the median is exact
};

// interval(i) is the gap between frames i - 1 and i, asked for in rising order from 1. The start
// time is in the result even for a count of 0.
std::vector<int64_t> TimesOf(size_t count, int64_t start, std::function<int64_t(size_t)> interval)
{
    std::vector<int64_t> times{start};
    for (size_t i = 1; i < count; ++i)
        times.push_back(times.back() + interval(i));
    return times;
}

TEST(TimingMeter, GivesTheVerdictOfEveryIntervalSorted)
{
    // The fixed seed gives the same jitter on each run.
    std::mt19937_64 random(7);
    const TimingCase cases[] = {
        {"constant 25 frames/s", TimesOf(500, 0, [](size_t) { return 400000; }), 0},
        {"29.97 frames/s in milliseconds",
         TimesOf(3000, 1000, [](size_t i) { return i % 3 == 2 ? 340000 : 330000; }), 0},
        {"variable, a few rates",
         TimesOf(2000, 0, [](size_t i) { return i % 7 < 3 ? 166667 : 333333 + (i % 5) * 10000; }), 0},
        // A capture clock with 100 ns jitter: more distinct intervals than the meter counts one by one.
        {"constant, every interval its own",
         TimesOf(200000, 0, [&](size_t) { return 333333 + random() % 20001 - 10000; }), 1e-5},
        {"variable, every interval its own",
         TimesOf(200000, 0, [&](size_t) { return 100000 + random() % 5000000; }), 1e-3},
        {"times that stand still", TimesOf(50, 0, [](size_t i) { return i % 2 ? 0 : 400000; }), 0},
        {"times that go back", TimesOf(50, 0, [](size_t i) { return i == 10 ? -400000 : 400000; }), 0},
    };
    for (const TimingCase &c : cases)
    {
        CTimingMeter meter;
        const TimingVerdict got = Measure(meter, c.times), want = SortedVerdict(c.times);
        EXPECT_EQ(got.frames, want.frames) << c.name;
        EXPECT_EQ(got.firstTime, want.firstTime) << c.name;
        EXPECT_EQ(got.lastTime, want.lastTime) << c.name;
        EXPECT_EQ(got.known, want.known) << c.name;
        EXPECT_EQ(got.constant, want.constant) << c.name;
        // A tolerance of 0 demands the exact rate. The two jittered cases allow a small error in
        // the median, yet the lowest, highest and average rates below must still match exactly.
        EXPECT_NEAR(got.rate, want.rate, want.rate * c.rateTolerance) << c.name;
        EXPECT_EQ(got.minRate, want.minRate) << c.name;
        EXPECT_EQ(got.maxRate, want.maxRate) << c.name;
        EXPECT_EQ(got.averageRate, want.averageRate) << c.name;
    }
}

TEST(TimingMeter, TheStreamsOwnRateIsReportedWhereItsTimesFitIt)
{
    const struct
    {
        const char *name;
        std::vector<int64_t> times;
        double stated;
        // In the first case the median of 330000 alone would give 30.30 frames/s, but the 29
        // intervals add up to 9660000, an average of 30.02, which fits the stated 30.
        double reported;
    } cases[] = {
        {"30 frames/s in milliseconds", TimesOf(30, 0, [](size_t i) { return i % 3 == 0 ? 340000 : 330000; }),
         30, 30},
        {"29.97 frames/s in milliseconds",
         TimesOf(30, 0, [](size_t i) { return i % 3 == 2 ? 340000 : 330000; }), 30000.0 / 1001,
         30000.0 / 1001},
        {"every interval 33 ms: the times say so", TimesOf(30, 0, [](size_t) { return 330000; }), 30,
         1e7 / 330000},
        {"no stated rate", TimesOf(30, 0, [](size_t) { return 400000; }), 0, 25},
        {"a stated rate far off", TimesOf(30, 0, [](size_t) { return 400000; }), 50, 25},
        {"variable times keep their median", TimesOf(30, 0, [](size_t i) { return i % 2 ? 400000 : 200000; }),
         30, 25},
    };
    for (const auto &c : cases)
    {
        CTimingMeter meter;
        TimingVerdict v = Measure(meter, c.times);
        v.PreferStatedRate(c.stated);
        EXPECT_DOUBLE_EQ(v.rate, c.reported) << c.name;
    }
}

TEST(TimingMeter, MemoryStaysTheSameOverAnEndlessStream)
{
    CTimingMeter meter;
    std::mt19937_64 random(3);
    VideoGeometry geometry;
    FrameView frame;
    frame.pGeometry = &geometry;
    frame.bHasTime = true;
    // The frame lives outside the lambda, so time and index run on from the first call to the
    // second.
    auto stream = [&](uint64_t frames) {
        for (uint64_t i = 0; i < frames; ++i, ++frame.index)
        {
            frame.tStart += 333333 + static_cast<int64_t>(random() % 20001) - 10000;
            ASSERT_EQ(meter.OnFrame(frame), S_OK);
        }
    };
    // A first run lets the meter reach its working size, so that what it allocates at the start is
    // not taken for growth.
    stream(100000);
    const long long settled = g_heapBytes;
    stream(3000000); // about a day of a device at 35 frames/s
    const long long grown = g_heapBytes - settled;
    EXPECT_LE(grown, 0) << "the meter grew by " << grown << " bytes over 3 million frames";
    // The jitter of 10000 stays within the tolerance of about 11666 for this median.
    EXPECT_TRUE(meter.Verdict().constant);
}

} // namespace
