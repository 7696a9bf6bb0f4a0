// Large frames through the Video Add filter in Wine's filter graph manager:
// the frame step runs on worker threads beside the streaming thread, delivers
// the reference's bytes, and leaves no thread behind when the graph stops,
// flushes, reconnects or releases the filter.
#include "FilterTestSupport.h"

#include <tlhelp32.h>

#include <chrono>
#include <random>
#include <thread>

#include "FilterReference.h"
#include "RuntimeChain.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

namespace qxfilter
{
namespace
{

// 1280x720 RGB24 (2.7 MB) is split in two bands by the filter's own plan.
constexpr LONG kWidth = 1280;
constexpr LONG kHeight = -720;

int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    CloseHandle(snapshot);
    return count;
}

// Waits, with a deadline, until the process has at most `limit` threads.
bool ThreadsFallTo(int limit)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        const int now = ThreadsOfThisProcess();
        if (now >= 0 && now <= limit)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CVideoAddFilter *Implementation(IBaseFilter *filter)
{
    return static_cast<CVideoAddFilter *>(filter);
}

// Sends `count` random frames and checks every output against the reference.
void StreamAndCompare(qxtest::CRuntimeChain &graph, const _ADDATTRIBUTES &settings, size_t frameSize,
                      int count, uint32_t seed)
{
    const size_t before = graph.sink->Samples().size();
    Reference reference(frameSize);
    reference.Start(settings);
    std::mt19937 rng(seed);
    for (int k = 0; k < count; ++k)
    {
        qxtest::SampleDesc sample = qxtest::FrameSample(k);
        sample.data = RandomFrame(rng, frameSize);
        sample.bDiscontinuity = k == 0;
        ASSERT_EQ(graph.source->Send(sample), S_OK) << "frame " << k;
        reference.Send(k, sample.data);
    }
    const std::vector<qxtest::ReceivedSample> received = graph.sink->Samples();
    ASSERT_EQ(received.size() - before, reference.outputs.size());
    for (size_t i = 0; i < reference.outputs.size(); ++i)
    {
        const qxtest::ReceivedSample &got = received[before + i];
        ASSERT_GE(got.data.size(), frameSize);
        EXPECT_TRUE(std::equal(reference.outputs[i].second.begin(), reference.outputs[i].second.end(),
                               got.data.begin()))
            << "output " << i;
    }
}

class StepThreads : public testing::Test
{
  protected:
    void TearDown() override { ExpectNoObjectsLeft(); }
    SettingsKeyScope key;
};

TEST_F(StepThreads, LargeFramesEqualTheReferenceAndNoWorkerOutlivesStopFlushReconnectOrRelease)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: the step has no threads to add";
    _ADDATTRIBUTES sliding = qx::DefaultAddAttributes();
    sliding.bPreserveFrameRate = 1;
    sliding.bAverage = 1;
    sliding.nFrames = 4;
    sliding.nFactors[1] = 60;
    _ADDATTRIBUTES batch = qx::DefaultAddAttributes();
    batch.nFrames = 3;
    batch.nFactors[2] = 35;

    // A graph of small frames first, so that whatever the runtime keeps
    // after its first graph counts in the baseline.
    {
        CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
        qxtest::CRuntimeChain graph(qxtest::MakeRgb24(32, 16), filter);
        ASSERT_EQ(graph.connected, S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        graph.control->Stop();
    }
    const int baseline = ThreadsOfThisProcess();
    ASSERT_GT(baseline, 0);

    {
        CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
        CVideoAddFilter *impl = Implementation(filter.Get());
        CComPtr<IQXVAdd> control;
        control.QueryFrom(filter.Get(), IID_IQXVAdd);
        ASSERT_EQ(control->SetAddAttributes(sliding), S_OK);
        CMediaType type = qxtest::MakeRgb24(kWidth, kHeight);
        qxtest::CRuntimeChain graph(type, filter);
        ASSERT_EQ(graph.connected, S_OK);
        const size_t frameSize = qxtest::FrameSizeOf(type);

        ASSERT_EQ(graph.Run(), S_OK);
        StreamAndCompare(graph, sliding, frameSize, 9, 1);
        EXPECT_GT(impl->StepWorkerCount(), 0u);

        // A flush in mid-stream: the workers are idle between frames and the
        // stream goes on.
        ASSERT_EQ(graph.source->SendBeginFlush(), S_OK);
        ASSERT_EQ(graph.source->SendEndFlush(), S_OK);
        qxtest::SampleDesc after = qxtest::FrameSample(9);
        after.data = Bytes(frameSize, 7);
        EXPECT_EQ(graph.source->Send(after), S_OK);

        graph.control->Stop();
        EXPECT_EQ(impl->StepWorkerCount(), 0u) << "after Stop";

        ASSERT_EQ(control->SetAddAttributes(batch), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        StreamAndCompare(graph, batch, frameSize, 9, 2);
        EXPECT_GT(impl->StepWorkerCount(), 0u);

        // A new input type while running: the filter stops the graph,
        // reconnects its output and runs it again.
        CMediaType smaller = qxtest::MakeRgb24(kWidth, kHeight + 64);
        ASSERT_EQ(impl->GetPin(0)->SetMediaType(&smaller), S_OK);
        EXPECT_EQ(impl->StepWorkerCount(), 0u) << "after the reconnection";
        StreamAndCompare(graph, batch, qxtest::FrameSizeOf(smaller), 6, 3);
        EXPECT_GT(impl->StepWorkerCount(), 0u);
    }
    EXPECT_TRUE(ThreadsFallTo(baseline))
        << ThreadsOfThisProcess() << " threads after the release, " << baseline << " before";
}

} // namespace
} // namespace qxfilter
