// The delivery step of the transform base: what an output sample carries of
// its input sample, how its buffer is requested, dropped frames and quality
// events, control samples, and the results handed back upstream.
#include "TransformFixture.h"

using namespace qxtest;

namespace
{

// The sink's allocator records every buffer request; with bHideSample2 its
// samples offer IMediaSample only, so the base sets their properties one by one.
class TransformDelivery
    : public TransformChain
    , public testing::WithParamInterface<bool>
{
  protected:
    // The sink options are set before Build so that they are in place when the chain is made.
    // Pausing is enough for samples to flow, so the tests can send at once.
    void SetUp() override
    {
        TransformChain::SetUp();
        m_sinkOptions.allocator = SinkOptions::Allocator::Recording;
        m_sinkOptions.bHideSample2 = GetParam();
        Build();
        PauseAll();
    }
    // Returns a copy of the list so far. Tests compare its length before and after a sample to see
    // whether a buffer was requested.
    std::vector<BufferRequest> Requests() { return m_pSink->RecordingAllocator()->Requests(); }
};

// The parameter is bHideSample2, so true stands for the variant without IMediaSample2.
INSTANTIATE_TEST_SUITE_P(OutputSamples, TransformDelivery, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithoutSample2" : "WithSample2";
                         });

// Each case changes at most one aspect of the same input sample, sends it, and checks two places:
// the request that reached the sink's allocator and the sample that reached the sink.
TEST_P(TransformDelivery, OutputSamplesCarryTheInputsPropertiesAndNoMediaType)
{
    struct Case
    {
        const char *name;
        SampleDesc in;
        // Expected request
        bool bHasStart, bHasStop;
        // In these cases only a missing sync point sets a request flag. Discontinuity and preroll
        // show on the output sample, but their requests carry 0.
        DWORD dwFlags;
        // Expected output
        HRESULT hrTime;
        bool bSync, bDiscontinuity, bPreroll;
        HRESULT hrMediaTime;
    };
    // Starts from a fresh sample on each call, so no change leaks into the next case.
    auto desc = [](auto change) {
        SampleDesc s = FrameSample(3, 0x77);
        change(s);
        return s;
    };
    const Case cases[] = {
        {"times, sync point", desc([](SampleDesc &) {}), true, true, 0, S_OK, true, false, false,
         VFW_E_MEDIA_TIME_NOT_SET},
        {"not a sync point", desc([](SampleDesc &s) { s.bSyncPoint = false; }), true, true,
         AM_GBF_NOTASYNCPOINT, S_OK, false, false, false, VFW_E_MEDIA_TIME_NOT_SET},
        {"start time only", desc([](SampleDesc &s) { s.bStop = false; }), true, false, 0, VFW_S_NO_STOP_TIME,
         true, false, false, VFW_E_MEDIA_TIME_NOT_SET},
        {"no time", desc([](SampleDesc &s) { s.bTime = false; }), false, false, 0, VFW_E_SAMPLE_TIME_NOT_SET,
         true, false, false, VFW_E_MEDIA_TIME_NOT_SET},
        {"discontinuity", desc([](SampleDesc &s) { s.bDiscontinuity = true; }), true, true, 0, S_OK, true,
         true, false, VFW_E_MEDIA_TIME_NOT_SET},
        {"preroll", desc([](SampleDesc &s) { s.bPreroll = true; }), true, true, 0, S_OK, true, false, true,
         VFW_E_MEDIA_TIME_NOT_SET},
        {"media times", desc([](SampleDesc &s) {
             s.bMediaTime = true;
             s.tMediaStart = 30;
             s.tMediaStop = 31;
         }),
         true, true, 0, S_OK, true, false, false, S_OK},
        {"attached media type",
         desc([](SampleDesc &s) { s.pAttachedType = std::make_shared<CMediaType>(MakeRgb24(32, 16)); }), true,
         true, 0, S_OK, true, false, false, VFW_E_MEDIA_TIME_NOT_SET},
        {"short buffer", desc([](SampleDesc &s) { s.nActual = 100; }), true, true, 0, S_OK, true, false,
         false, VFW_E_MEDIA_TIME_NOT_SET},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one chain, so each is judged by the growth of both lists and by their
        // last entries.
        size_t nRequests = Requests().size();
        size_t nSamples = m_pSink->SampleCount();
        ASSERT_HR(S_OK, m_pSource->Send(c.in));
        std::vector<BufferRequest> requests = Requests();
        ASSERT_EQ(nRequests + 1, requests.size());
        // Refers into the local copy, so requests must stay a named variable while request is
        // used.
        const BufferRequest &request = requests.back();
        EXPECT_EQ(c.bHasStart, request.bHasStart);
        EXPECT_EQ(c.bHasStop, request.bHasStop);
        if (c.bHasStart)
        {
            EXPECT_EQ(c.in.tStart, request.tStart);
        }
        if (c.bHasStop)
        {
            EXPECT_EQ(c.in.tStop, request.tStop);
        }
        EXPECT_EQ(c.dwFlags, request.dwFlags);

        ASSERT_EQ(nSamples + 1, m_pSink->SampleCount());
        ReceivedSample out = m_pSink->Samples().back();
        EXPECT_EQ(!GetParam(), out.bHasSample2);
        EXPECT_HR(c.hrTime, out.hrTime);
        // The time result decides what may be compared: S_OK means start and stop,
        // VFW_S_NO_STOP_TIME the start only, and VFW_E_SAMPLE_TIME_NOT_SET neither.
        if (c.hrTime != VFW_E_SAMPLE_TIME_NOT_SET)
        {
            EXPECT_EQ(c.in.tStart, out.tStart);
        }
        if (c.hrTime == S_OK)
        {
            EXPECT_EQ(c.in.tStop, out.tStop);
        }
        EXPECT_EQ(c.bSync, out.bSyncPoint);
        EXPECT_EQ(c.bDiscontinuity, out.bDiscontinuity);
        EXPECT_EQ(c.bPreroll, out.bPreroll);
        EXPECT_HR(c.hrMediaTime, out.hrMediaTime);
        if (c.hrMediaTime == S_OK)
        {
            EXPECT_EQ(c.in.tMediaStart, out.tMediaStart);
            EXPECT_EQ(c.in.tMediaStop, out.tMediaStop);
        }
        EXPECT_FALSE(out.bHasMediaType);
        // A negative nActual in the description stands for a full frame of the source's first
        // type. The short buffer case sets 100 and expects exactly 100 back.
        LONG nExpected =
            c.in.nActual >= 0 ? c.in.nActual : static_cast<LONG>(FrameSizeOf(m_sourceOptions.types[0]));
        ASSERT_EQ(nExpected, out.nActual);
        EXPECT_EQ(0x77, out.data[0]);
    }
}

TEST_P(TransformDelivery, TypeSpecificFlagsTravelWhereTheSampleHasRoom)
{
    SampleDesc in = FrameSample(0);
    in.dwTypeSpecificFlags = 0x1234;
    ASSERT_HR(S_OK, m_pSource->Send(in));
    ASSERT_EQ(1u, m_pSink->SampleCount());
    // A sample with IMediaSample only has no place for them.
    EXPECT_EQ(GetParam() ? 0u : 0x1234u, m_pSink->Samples()[0].dwTypeSpecificFlags);
}

// A transform result of S_FALSE drops the frame, yet the sender gets S_OK and goes on streaming.
// The test follows two separate states: the skipped flag, which changes from frame to frame, and
// the quality notification, which lasts until the next pause.
TEST_P(TransformDelivery, DroppedFramesSendOneQualityEventPerPause)
{
    m_pFilter->hrTransform = S_FALSE;
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(0)));
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(1)));
    EXPECT_EQ(0u, m_pSink->SampleCount());
    EXPECT_EQ(1u, m_pGraph->CountEvents(EC_QUALITY_CHANGE));
    GraphEvent event = m_pGraph->Events().back();
    EXPECT_EQ(0, event.nParam1);
    EXPECT_EQ(0, event.nParam2);
    EXPECT_TRUE(m_pFilter->FrameSkipped());

    // The request after a dropped frame says so; a delivered frame clears it.
    m_pFilter->hrTransform = S_OK;
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(2)));
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(3)));
    // The buffer is requested before the transform runs, so each request reflects the frame before
    // it. Frames 0 and 1 were dropped, which marks requests 1 and 2, although frame 2 itself is
    // delivered. Request 3 follows that delivery and is clear.
    std::vector<BufferRequest> requests = Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ(0u, requests[0].dwFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED), requests[1].dwFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED), requests[2].dwFlags);
    EXPECT_EQ(0u, requests[3].dwFlags);
    EXPECT_FALSE(m_pFilter->FrameSkipped());

    // A data discontinuity clears the flag even when the frame then fails.
    m_pFilter->hrTransform = S_FALSE;
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(4)));
    EXPECT_TRUE(m_pFilter->FrameSkipped());
    m_pFilter->hrTransform = E_FAIL;
    SampleDesc discontinuity = FrameSample(5);
    discontinuity.bDiscontinuity = true;
    // The failure goes back to the sender and, unlike a drop, does not set the skipped flag again.
    EXPECT_HR(E_FAIL, m_pSource->Send(discontinuity));
    EXPECT_FALSE(m_pFilter->FrameSkipped());
    // Frames 0, 1 and 4 were dropped, but only the first of them sent an event.
    EXPECT_EQ(1u, m_pGraph->CountEvents(EC_QUALITY_CHANGE)) << "once between two pauses";

    // Every pause starts afresh.
    RunAll();
    m_pFilter->hrTransform = S_FALSE;
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(6)));
    EXPECT_TRUE(m_pFilter->QualityNotified());
    // Only the filter is paused here, so the reset must come from its own Pause.
    ASSERT_HR(S_OK, m_pFilter->Pause());
    EXPECT_FALSE(m_pFilter->FrameSkipped());
    EXPECT_FALSE(m_pFilter->QualityNotified());
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(7)));
    // Frame 0 sent the first event and frame 7 the second. Frame 6, dropped after RunAll but
    // before the new pause, added none, so going from paused to running does not reset the
    // notification.
    EXPECT_EQ(2u, m_pGraph->CountEvents(EC_QUALITY_CHANGE));
}

TEST_P(TransformDelivery, ResultsOfTheTransformAndOfDownstream)
{
    struct Case
    {
        const char *name;
        HRESULT hrTransform;
        HRESULT hrResult;
        bool bDelivered;
    };
    // Only S_OK delivers and only S_FALSE is translated, to S_OK. Any other code goes back
    // unchanged without a delivery, even the success code 2, so a SUCCEEDED test in place of the
    // comparison with S_OK would break that case.
    const Case cases[] = {
        {"delivered", S_OK, S_OK, true},
        {"dropped", S_FALSE, S_OK, false},
        {"failed", E_FAIL, E_FAIL, false},
        {"another success code", static_cast<HRESULT>(2), static_cast<HRESULT>(2), false},
        {"out of memory", E_OUTOFMEMORY, E_OUTOFMEMORY, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pFilter->hrTransform = c.hrTransform;
        size_t nBefore = m_pSink->SampleCount();
        EXPECT_HR(c.hrResult, m_pSource->Send(FrameSample(0)));
        EXPECT_EQ(nBefore + (c.bDelivered ? 1 : 0), m_pSink->SampleCount());
    }
}

TEST_P(TransformDelivery, ControlSamplesPassUntouched)
{
    // A stream id other than that of media data takes the sample past the transform and the output
    // allocator. The length of 10 shows that it arrives without being resized to a frame.
    SampleDesc control = FrameSample(0, 0x42);
    control.dwStreamId = AM_STREAM_CONTROL;
    control.nActual = 10;
    ASSERT_HR(S_OK, m_pSource->Send(control));
    EXPECT_EQ(0, m_pFilter->nTransformCalls);
    EXPECT_TRUE(Requests().empty()) << "no output buffer is made";
    ASSERT_EQ(1u, m_pSink->SampleCount());
    ReceivedSample got = m_pSink->Samples()[0];
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), got.dwStreamId);
    EXPECT_EQ(10, got.nActual);
    // Holds for both parameters, because bHideSample2 affects only samples from the sink's
    // allocator.
    EXPECT_TRUE(got.bHasSample2) << "the input sample itself, from the upstream allocator";
}

TEST_P(TransformDelivery, DownstreamResultIsReturned)
{
    m_pSink->SetReceiveResult(E_ABORT);
    EXPECT_HR(E_ABORT, m_pSource->Send(FrameSample(0)));
    // The sink counts the sample although it refuses it, which shows that the error came from the
    // delivery and not from an earlier step. A refusal downstream is not a dropped frame, so the
    // skipped flag stays clear.
    EXPECT_EQ(1u, m_pSink->SampleCount());
    EXPECT_FALSE(m_pFilter->FrameSkipped());
}

} // namespace
