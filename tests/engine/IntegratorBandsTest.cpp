// The frame step split over threads by rows and written straight into the
// output sample, held equal to the byte rule's reference computed frame by
// frame beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <random>

#include "TestHost.h"
#include "Watchdog.h"

namespace qx::test
{
namespace
{

using Bytes = std::vector<uint8_t>;

Bytes RandomFrame(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i += 4)
    {
        const uint32_t r = rng();
        for (size_t j = i; j < i + 4 && j < n; ++j)
            b[j] = static_cast<uint8_t>(r >> (8 * (j - i)));
    }
    return b;
}

// The integration written plainly with the reference kernel: a batch sums N
// frames, each at the factor of its position; the sliding window sums the last
// N, each frame leaving at the factor its slot has when it leaves.
class ReferenceModel
{
  public:
    ReferenceModel(const _ADDATTRIBUTES &a, size_t n)
        : m_a(a)
        , m_acc(n, 0)
    {
    }

    void SetFactors(const int32_t (&factors)[kFactorSlots])
    {
        std::copy(factors, factors + 10, m_a.nFactors);
    }

    // A new frame count in sliding mode: an empty window warms up again.
    void RestartWindow(int32_t frames)
    {
        m_a.nFrames = frames;
        m_window.clear();
        std::fill(m_acc.begin(), m_acc.end(), 0);
    }

    // The frame the integrator delivers for `in`, or nothing for a frame absorbed into a batch.
    bool Step(const Bytes &in, Bytes *out)
    {
        const int32_t divisor = m_a.bAverage ? m_a.nFrames : 1;
        const size_t n = m_acc.size();
        if (!m_a.bPreserveFrameRate)
        {
            AccumulateFrameScalar(m_acc.data(), in.data(), n, m_a.nFactors[m_nBatch], divisor);
            if (++m_nBatch < m_a.nFrames)
                return false;
            m_nBatch = 0;
            *out = m_acc;
            std::fill(m_acc.begin(), m_acc.end(), 0);
            return true;
        }
        if (static_cast<int32_t>(m_window.size()) < m_a.nFrames)
        {
            const int32_t slot = static_cast<int32_t>(m_window.size());
            AccumulateFrameScalar(m_acc.data(), in.data(), n, m_a.nFactors[slot], divisor);
            m_window.push_back({in, slot});
            *out = static_cast<int32_t>(m_window.size()) == m_a.nFrames ? m_acc : in;
            return true;
        }
        const auto [leaving, slot] = m_window.front();
        m_window.pop_front();
        AccumulateFrameScalar(m_acc.data(), leaving.data(), n, -m_a.nFactors[slot], divisor);
        AccumulateFrameScalar(m_acc.data(), in.data(), n, m_a.nFactors[slot], divisor);
        m_window.push_back({in, slot});
        *out = m_acc;
        return true;
    }

  private:
    _ADDATTRIBUTES m_a;
    Bytes m_acc;
    int32_t m_nBatch = 0;
    std::deque<std::pair<Bytes, int32_t>> m_window;
};

struct BandCase
{
    const char *name;
    int32_t width;
    int32_t height; // negative: top-down rows
    int32_t bitCount;
    bool sliding;
    int32_t frames;
    bool average;
    bool mixedFactors; // else every factor 100
    size_t threads;    // 0: the filter's own choice
    size_t minBandBytes;
    int loseEvery;             // every so many deliveries get no output buffer (0: none)
    bool expectWorkers;        // the plan splits this frame
    bool streamOutput = false; // the output written past the cache whatever the frame size
    bool copyOutput = false;   // the step into the accumulator, then copied (the benchmarks' baseline)
};

const BandCase kBandCases[] = {
    {"gray_odd_width_5_rows_on_3_threads", 7, 5, 8, true, 2, false, false, 3, 1, 0, true},
    {"rgb_top_down_7_rows_on_4_threads_averaged", 13, -7, 24, true, 10, true, true, 4, 1, 0, true},
    {"rgb_one_row_stays_on_one_thread", 101, 1, 24, true, 10, false, true, 4, 1, 0, false},
    {"gray_one_row_batch", 64, -1, 8, false, 2, false, false, 4, 1, 0, false},
    {"rgb_batch_37_rows_on_3_threads_averaged", 33, 37, 24, false, 10, true, true, 3, 1, 0, true},
    {"gray_batch_9_rows_on_8_threads", 17, 9, 8, false, 2, false, false, 8, 1, 0, true},
    {"rgb_3_wide_rows_on_2_threads", 640, -3, 24, true, 2, false, true, 2, 1, 0, true},
    {"rgb_sliding_with_lost_buffers", 9, 7, 24, true, 10, false, true, 3, 1, 3, true},
    {"gray_batch_with_lost_buffers", 15, -6, 8, false, 2, true, true, 4, 1, 2, true},
    {"rgb_one_thread_writes_the_output_directly", 11, 5, 24, true, 10, true, true, 1, 1, 0, false},
    {"rows_below_the_band_size_stay_on_one_thread", 64, 64, 8, true, 4, false, true, 8, 1 << 20, 0, false},
    {"rgb_odd_rows_streamed_output_on_3_threads", 45, -29, 24, true, 10, true, true, 3, 1, 0, true, true},
    {"gray_streamed_output_with_lost_buffers", 99, 13, 8, true, 2, false, true, 4, 1, 3, true, true},
    {"rgb_threads_copying_the_accumulator", 31, 23, 24, true, 10, true, true, 3, 1, 4, true, false, true},
    {"gray_batch_threads_copying_the_accumulator", 31, 23, 8, false, 10, false, true, 3, 1, 0, true, false,
     true},
    {"rgb_720p_on_the_filter_s_own_plan", 1280, -720, 24, true, 4, false, true, 0, 1 << 20, 0, true},
};

void PrintTo(const BandCase &c, std::ostream *os)
{
    *os << c.name;
}

class IntegratorBands : public testing::TestWithParam<BandCase>
{
};

TEST_P(IntegratorBands, EveryDeliveredFrameEqualsTheReference)
{
    const BandCase &c = GetParam();
    qxtest::CWatchdog watchdog(std::chrono::seconds(60), c.name);
    Rig rig(c.width, c.height, c.bitCount);
    const size_t n = rig.frameSize;
    const size_t kGuard = 64;
    rig.host.outputSize = n + kGuard; // bytes past the frame must stay as they were
    StepThreading threading;
    threading.maxThreads = c.threads;
    threading.minBandBytes = c.minBandBytes;
    if (c.streamOutput)
        threading.minStreamedFrameBytes = 0;
    threading.directOutput = !c.copyOutput;
    rig.integrator.SetStepThreading(threading);

    _ADDATTRIBUTES a = DefaultAddAttributes();
    a.bEnable = 1;
    a.bPreserveFrameRate = c.sliding;
    a.bAverage = c.average;
    a.nFrames = c.frames;
    const int32_t mixed[kFactorSlots] = {100, 60, 0, 35, 100, 1, 99, 50, 73, 20};
    for (int i = 0; i < kFactorSlots; ++i)
        a.nFactors[i] = c.mixedFactors ? mixed[i] : 100;
    rig.integrator.InitAddAttributes(a);
    ReferenceModel model(a, n);
    if (c.threads == 0 && std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: the filter's own plan has no threads to add";
    ASSERT_EQ(rig.Start(), kS_OK);

    int deliveries = 0;
    rig.host.onDeliver = [&](const TestFrame &) {
        ++deliveries;
        rig.host.bufferResult = (c.loseEvery && deliveries % c.loseEvery == 0) ? kE_OUTOFMEMORY : kS_OK;
    };

    std::mt19937 rng(static_cast<uint32_t>(n));
    const int total = c.sliding ? c.frames + 9 : 3 * c.frames + 1;
    std::vector<Bytes> expected;
    for (int k = 0; k < total; ++k)
    {
        const Bytes in = RandomFrame(rng, n);
        Bytes out;
        const bool delivers = model.Step(in, &out);
        const bool lost = delivers && c.loseEvery && (deliveries + 1) % c.loseEvery == 0;
        const HResult hr = rig.Send(k, in);
        EXPECT_EQ(hr, lost ? kE_OUTOFMEMORY : kS_OK) << "frame " << k;
        if (delivers && !lost)
            expected.push_back(out);
    }
    EXPECT_EQ(rig.integrator.StepWorkerCount() > 0, c.expectWorkers);
    ASSERT_EQ(rig.host.delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const Bytes &got = rig.host.delivered[i].bytes;
        EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), got.begin())) << "output " << i;
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(n), got.end(),
                                [](uint8_t v) { return v == 0xCD; }))
            << "output " << i << " written past its frame";
    }
    rig.Stop();
    EXPECT_EQ(rig.integrator.StepWorkerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, IntegratorBands, testing::ValuesIn(kBandCases),
                         [](const testing::TestParamInfo<BandCase> &info) {
                             return std::string(info.param.name);
                         });

// A settings change made while a frame waits for its output buffer (here by a
// callback inside the delivery, before Transform) applies after that frame:
// the frame is integrated with the factors it came under.
TEST(IntegratorBandsDeferred, FactorsChangedBeforeTheOutputBufferApplyFromTheNextFrame)
{
    for (const bool sliding : {true, false})
    {
        SCOPED_TRACE(sliding ? "sliding" : "batch");
        Rig rig(21, 6, 24);
        StepThreading threading;
        threading.maxThreads = 3;
        threading.minBandBytes = 1;
        rig.integrator.SetStepThreading(threading);
        _ADDATTRIBUTES a = DefaultAddAttributes();
        a.bPreserveFrameRate = sliding;
        a.nFrames = 3;
        rig.integrator.InitAddAttributes(a);
        ReferenceModel model(a, rig.frameSize);
        ASSERT_EQ(rig.Start(), kS_OK);

        int32_t changed[kFactorSlots];
        std::copy(a.nFactors, a.nFactors + kFactorSlots, changed);
        changed[0] = 40;
        changed[2] = 70;
        const int changeAt = 5; // a steady sliding step, and the frame that ends the second batch
        int frame = 0;
        rig.host.onDeliver = [&](const TestFrame &) {
            if (frame == changeAt)
                rig.Apply([&](_ADDATTRIBUTES &r) { std::copy(changed, changed + kFactorSlots, r.nFactors); });
        };
        std::mt19937 rng(7);
        std::vector<Bytes> expected;
        for (frame = 0; frame < 12; ++frame)
        {
            const Bytes in = RandomFrame(rng, rig.frameSize);
            Bytes out;
            if (model.Step(in, &out))
                expected.push_back(out);
            if (frame == changeAt)
                model.SetFactors(changed);
            ASSERT_EQ(rig.Send(frame, in), kS_OK);
        }
        ASSERT_EQ(rig.host.delivered.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(rig.host.delivered[i].bytes, expected[i]) << "output " << i;
        rig.Stop();
    }
}

// A new frame count while a sliding step waits for its output buffer rebuilds
// the ring that step works on: the step is done first, the frame then goes out
// unchanged (the new window is empty) and the new window warms up.
TEST(IntegratorBandsDeferred, RingRebuiltBeforeTheOutputBufferPassesThatFrameAndWarmsUpAgain)
{
    Rig rig(21, 6, 24);
    StepThreading threading;
    threading.maxThreads = 3;
    threading.minBandBytes = 1;
    rig.integrator.SetStepThreading(threading);
    _ADDATTRIBUTES a = DefaultAddAttributes();
    a.bPreserveFrameRate = 1;
    a.nFrames = 3;
    rig.integrator.InitAddAttributes(a);
    ReferenceModel model(a, rig.frameSize);
    ASSERT_EQ(rig.Start(), kS_OK);

    const int changeAt = 5;
    int frame = 0;
    rig.host.onDeliver = [&](const TestFrame &) {
        if (frame == changeAt)
            rig.Apply([](_ADDATTRIBUTES &r) { r.nFrames = 4; });
    };
    std::mt19937 rng(11);
    std::vector<Bytes> expected;
    for (frame = 0; frame < 12; ++frame)
    {
        const Bytes in = RandomFrame(rng, rig.frameSize);
        Bytes out;
        ASSERT_TRUE(model.Step(in, &out));
        if (frame == changeAt)
        {
            out = in;
            model.RestartWindow(4);
        }
        expected.push_back(out);
        ASSERT_EQ(rig.Send(frame, in), kS_OK);
    }
    ASSERT_EQ(rig.host.delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rig.host.delivered[i].bytes, expected[i]) << "output " << i;
    rig.Stop();
}

// The workers start with the first large step, are all joined when streaming
// stops, and start again with the next stream, however often it restarts.
TEST(IntegratorBandsPool, WorkersStartLazilyAndEndWithEveryStream)
{
    Rig rig(32, 16, 24);
    StepThreading threading;
    threading.maxThreads = 4;
    threading.minBandBytes = 1;
    rig.integrator.SetStepThreading(threading);
    rig.integrator.InitAddAttributes(DefaultAddAttributes());
    for (int stream = 0; stream < 20; ++stream)
    {
        rig.Apply([&](_ADDATTRIBUTES &a) {
            a.bPreserveFrameRate = stream % 2;
            a.nFrames = 2 + stream % 9;
        });
        ASSERT_EQ(rig.Start(), kS_OK);
        EXPECT_EQ(rig.integrator.StepWorkerCount(), 0u) << "stream " << stream;
        for (int k = 0; k < 12; ++k)
            rig.SendFill(k, static_cast<uint8_t>(k * 11));
        EXPECT_EQ(rig.integrator.StepWorkerCount(), 3u) << "stream " << stream;
        rig.Stop();
        EXPECT_EQ(rig.integrator.StepWorkerCount(), 0u) << "stream " << stream;
    }
}

} // namespace
} // namespace qx::test
