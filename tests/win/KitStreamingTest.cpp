// Streaming through the kit's pins: the sample properties an input pin
// records (with and without IMediaSample2), its state checks, ReceiveMultiple,
// and an output pin whose buffer wait is released by a stop.
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>
#include <Worker.h>

#include "TestChecks.h"

using namespace qxtest;

namespace
{

// Sends samples from the test source to the test sink and checks what the input pin records,
// accepts and refuses. Connect builds a connected pair and Pause makes both filters active; Send
// then delivers one described sample and returns the sink's answer. The sink keeps its samples and
// call counts for the life of the connection, so expected totals add up over a test. ReleaseAll
// must run before Connect is used again, because the fixture holds one pair at a time.
class KitStreaming : public KitObjectsTest
{
  protected:
    void Connect(const SourceOptions &sourceOptions, const SinkOptions &sinkOptions = {})
    {
        m_pSource = CTestSource::Create(sourceOptions);
        m_pSink = CTestSink::Create(sinkOptions);
        // The caller must supply at least one type, as the first is requested outright. A failing
        // ASSERT leaves this helper but not the test that called it.
        ASSERT_HR(S_OK, m_pSource->Pin()->Connect(m_pSink->Pin(), &sourceOptions.types[0]));
    }
    void Pause()
    {
        // The sink goes first: a sample that reaches a stopped sink is refused with
        // VFW_E_WRONG_STATE.
        ASSERT_HR(S_OK, m_pSink->Pause());
        ASSERT_HR(S_OK, m_pSource->Pause());
    }
    void ReleaseAll()
    {
        if (!m_pSource)
            return;
        m_pSink->Stop();
        m_pSource->Stop();
        m_pSource->Pin()->Disconnect();
        m_pSink->Pin()->Disconnect();
        EXPECT_LAST_RELEASE(m_pSource);
        EXPECT_LAST_RELEASE(m_pSink);
    }
    void TearDown() override
    {
        ReleaseAll();
        KitObjectsTest::TearDown();
    }
    static SourceOptions Rgb24Source(bool bHideSample2)
    {
        SourceOptions options;
        options.types = {MakeRgb24(8, 8)};
        // The samples come from the source's own allocator, which lets bHideSample2 decide whether
        // they expose IMediaSample2.
        options.bOwnAllocator = true;
        options.bHideSample2 = bHideSample2;
        return options;
    }

    CTestSource *m_pSource = nullptr;
    CTestSink *m_pSink = nullptr;
};

TEST_F(KitStreaming, SamplePropertiesAreTheSameWithOrWithoutIMediaSample2)
{
    struct Case
    {
        const char *name;
        SampleDesc desc;
        DWORD dwFlags;
    };
    // Each case starts from the same frame with the sync point off and makes one change, so its
    // flags can be compared with those of the unchanged "times" case.
    auto desc = [](auto change) {
        SampleDesc s = FrameSample(2);
        s.bSyncPoint = false;
        change(s);
        return s;
    };
    const DWORD kTimes = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    // Clearing bTime alone gives 0, not AM_SAMPLE_STOPVALID: a stop time does not count without a
    // start time.
    const Case cases[] = {
        {"times", desc([](SampleDesc &) {}), kTimes},
        {"start time only", desc([](SampleDesc &s) { s.bStop = false; }), AM_SAMPLE_TIMEVALID},
        {"no times", desc([](SampleDesc &s) { s.bTime = false; }), 0},
        {"sync point", desc([](SampleDesc &s) { s.bSyncPoint = true; }), kTimes | AM_SAMPLE_SPLICEPOINT},
        {"discontinuity", desc([](SampleDesc &s) { s.bDiscontinuity = true; }),
         kTimes | AM_SAMPLE_DATADISCONTINUITY},
        {"preroll", desc([](SampleDesc &s) { s.bPreroll = true; }), kTimes | AM_SAMPLE_PREROLL},
        {"media type",
         desc([](SampleDesc &s) { s.pAttachedType = std::make_shared<CMediaType>(MakeRgb24(8, 8)); }),
         kTimes | AM_SAMPLE_TYPECHANGED},
    };
    // With IMediaSample2 the properties can be read in one call; without it they have to be
    // gathered from the separate IMediaSample methods. Both ways must give the same flags.
    for (bool bHideSample2 : {false, true})
    {
        Connect(Rgb24Source(bHideSample2));
        Pause();
        for (const Case &c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << (bHideSample2 ? ", IMediaSample only" : ""));
            ASSERT_HR(S_OK, m_pSource->Send(c.desc));
            // Samples pile up over the cases, so the last one belongs to the current case.
            ReceivedSample got = m_pSink->Samples().back();
            EXPECT_EQ(!bHideSample2, got.bHasSample2);
            EXPECT_EQ(c.dwFlags, got.dwSampleFlags);
            EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), got.dwStreamId);
        }
        ReleaseAll();
    }
}

TEST_F(KitStreaming, ReceiveChecksTheStreamingState)
{
    SourceOptions options = Rgb24Source(false);
    Connect(options);
    ASSERT_HR(S_OK, m_pSource->Pause());
    EXPECT_HR(VFW_E_WRONG_STATE, m_pSource->Send(FrameSample(0))) << "the sink is stopped";
    ASSERT_HR(S_OK, m_pSink->Pause());
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(1)));
    EXPECT_HR(S_OK, m_pSource->SendBeginFlush());
    // S_FALSE is a success code, but the sample is dropped because the pin is flushing.
    EXPECT_HR(S_FALSE, m_pSource->Send(FrameSample(2)));
    EXPECT_HR(S_OK, m_pSource->SendEndFlush());
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(3)));
    // Frames 0 to 3 all reached the pin, making four calls; frame 0 met a stopped sink and frame 2
    // a flush, so only 1 and 3 were kept.
    EXPECT_EQ(4u, m_pSink->ReceiveCalls());
    EXPECT_EQ(2u, m_pSink->SampleCount());
}

TEST_F(KitStreaming, ReceiveMultipleStopsAtTheFirstRefusal)
{
    Connect(Rgb24Source(false));
    Pause();
    IMemInputPin *pMemInput = nullptr;
    ASSERT_HR(S_OK, m_pSink->Pin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pMemInput)));
    IMemAllocator *pAllocator = m_pSource->OwnAllocator();
    IMediaSample *samples[2] = {};
    // GetBuffer needs a committed allocator, hence the Pause above.
    ASSERT_HR(S_OK, pAllocator->GetBuffer(&samples[0], nullptr, nullptr, 0));
    ASSERT_HR(S_OK, pAllocator->GetBuffer(&samples[1], nullptr, nullptr, 0));
    // Starts at -1 so that a count written by the call can be told from an untouched variable.
    long nProcessed = -1;
    EXPECT_HR(S_OK, pMemInput->ReceiveMultiple(samples, 2, &nProcessed));
    EXPECT_EQ(2, nProcessed);
    m_pSink->SetReceiveResult(S_FALSE);
    // The first batch left two samples in the sink. The first sample of this batch is recorded and
    // then refused, which makes three; the second is not offered.
    EXPECT_HR(S_FALSE, pMemInput->ReceiveMultiple(samples, 2, &nProcessed));
    EXPECT_EQ(0, nProcessed) << "the refused sample is not counted";
    EXPECT_EQ(3u, m_pSink->SampleCount()) << "nothing after the refusal";
    EXPECT_HR(E_POINTER, pMemInput->ReceiveMultiple(samples, 2, nullptr));
    EXPECT_HR(S_OK, pMemInput->ReceiveCanBlock()) << "a filter without output pins may block";
    samples[0]->Release();
    samples[1]->Release();
    pMemInput->Release();
}

TEST_F(KitStreaming, StopReleasesAThreadWaitingForABuffer)
{
    SourceOptions options = Rgb24Source(false);
    options.bOwnAllocator = false;
    // With a single buffer, one sample held by the sink is enough to make the next Send wait.
    options.cBuffers = 1;
    Connect(options);
    Pause();
    m_pSink->SetHoldSamples(true);
    ASSERT_HR(S_OK, m_pSource->Send(FrameSample(0)));
    CWorker streaming;
    streaming.Start([this] { return m_pSource->Send(FrameSample(1)); });
    EXPECT_FALSE(streaming.Wait(100)) << "the only buffer is held downstream";
    // Stopping decommits the allocator, which wakes the thread waiting in it.
    ASSERT_HR(S_OK, m_pSource->Stop());
    ASSERT_TRUE(streaming.Wait(2000));
    HRESULT hr = streaming.Result();
    // The runtime's allocator answers a waiter released by Decommit with
    // VFW_E_TIMEOUT; VFW_E_NOT_COMMITTED is the documented answer.
    EXPECT_TRUE(hr == VFW_E_TIMEOUT || hr == VFW_E_NOT_COMMITTED) << std::hex << hr;
    // Released only now, so that the waiting thread cannot have been freed by a returned buffer.
    m_pSink->ReleaseHeld();
}

TEST_F(KitStreaming, OutputPinWithoutPeerDeliversNothing)
{
    SourceOptions options = Rgb24Source(false);
    // Both filters are created although they stay unconnected, because ReleaseAll uses the sink
    // whenever there is a source.
    m_pSource = CTestSource::Create(options);
    m_pSink = CTestSink::Create();
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSource->SendEndOfStream());
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSource->SendBeginFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSource->SendEndFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSource->SendNewSegment(0, 1, 1.0));
    EXPECT_HR(E_NOINTERFACE, m_pSource->Send(FrameSample(0))) << "no allocator to get a buffer from";
    // End of stream travels downstream into input pins, so calling it on an output pin is an error
    // whether or not it is connected.
    EXPECT_HR(E_UNEXPECTED, m_pSource->Pin()->EndOfStream());
}

} // namespace
