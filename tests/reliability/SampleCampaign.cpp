// Samples of every shape through the filter in Wine's graph, in both modes,
// with settings changed between them through every control path, stream
// events, flushes and state changes: every output sample is checked, its
// whole frame against the engine's scalar reference, its times and flags
// against the input sample's, and every buffer request against the flags the
// delivery must ask for.
#include "Campaign.h"

#include <memory>

#include "CampaignChain.h"
#include "CampaignChecks.h"
#include "MediaTypeRules.h"
#include "ReferenceIntegrator.h"
#include "SettingsPaths.h"

namespace qxrel
{

namespace
{

// Bounds both the connection's type and the acceptable types attached to samples. With up to 64
// extra bytes and 99 of slack, no sample buffer exceeds 12451 bytes.
constexpr uint64_t kLargestFrame = 12 * 1024;

// One entry for each sample the sink should receive, in sending order, because Compare pairs
// entries with records by index. The event number serves only the messages.
struct ExpectedOutput
{
    int nEvent = 0;
    bool bSameSample = false; // a sample of another stream, handed on as it is
    // Compared by address only. The reference kept in m_held stops that address from being reused
    // before Compare has run.
    IMediaSample *pSample = nullptr;
    std::vector<BYTE> data;
    HRESULT hrTime = S_OK;
    REFERENCE_TIME tStart = 0, tStop = 0;
    bool bSyncPoint = false, bDiscontinuity = false, bPreroll = false;
    bool bMediaTime = false;
    LONGLONG tMediaStart = 0, tMediaStop = 0;
    DWORD dwTypeSpecificFlags = 0;
};

// One entry for each output the reference says is due. Samples of other streams add an output but
// no request, so this list can be shorter than the list of outputs.
struct ExpectedRequest
{
    int nEvent = 0;
    DWORD dwFlags = 0;
    bool bStart = false, bStop = false;
    REFERENCE_TIME tStart = 0, tStop = 0;
};

// Runs a model beside the filter. Each event is sent through the chain and its return code checked
// at once, while the reference integrator and a few flags predict what should come out. The
// predictions collect in two lists and three counters, which Compare sets against the sink's and
// allocator's records once the graph has stopped.
class CSampleRun
{
  public:
    CSampleRun(CCampaignContext &ctx)
        : m_ctx(ctx)
        , m_rng(ctx.rng)
    {
    }

    // The order matters: the record is set and read back before connecting, the reference starts
    // only after Run succeeds and before the first sample, and the comparison waits for Stop. The
    // early returns all come before any sample is sent, so they leave nothing in m_held to
    // release.
    void Go()
    {
        m_type = std::make_unique<CGuardedMediaType>(RandomAcceptableType(m_rng, kLargestFrame));
        m_cbFrame = static_cast<size_t>(FrameSizeOfType(*m_type->Get()));
        // Both choices are remembered because the predictions depend on them: the strict sink
        // decides which attached types pass, and a sink without IMediaSample2 cannot show
        // type-specific flags.
        m_bStrictSink = m_rng.Chance(60);
        m_bOutputSample2 = m_rng.Chance(75);
        SinkBehaviour behaviour;
        behaviour.bStrictQueryAccept = m_bStrictSink;
        behaviour.bHideSample2 = !m_bOutputSample2;
        CChain chain(behaviour);
        if (!m_ctx.Answer(chain.Ok(), "the chain could not be built"))
            return;
        m_pChain = &chain;

        chain.control->SetAddAttributes(RandomValidRecord(m_rng));
        _ADDATTRIBUTES start{};
        // The reference starts from the record the filter reports, not from the one requested, so
        // both begin from the same settings.
        chain.control->GetAddAttributes(&start);
        m_pReference = std::make_unique<CReferenceIntegrator>(start);

        HRESULT hr = chain.ConnectInput(m_type->Get());
        if (!m_ctx.Answer(hr == S_OK, "the input does not connect: %s", Hr(hr).c_str()))
            return;
        // Sometimes the output is connected only once the graph is paused,
        // as a dynamic pin allows: streaming must then work all the same.
        m_bLateOutput = m_rng.Chance(25);
        if (m_bLateOutput)
        {
            hr = chain.Pause();
            m_ctx.Answer(hr == S_OK, "Pause with the output unconnected: %s", Hr(hr).c_str());
            hr = chain.ConnectOutput();
            // The graph may refuse to connect pins while it is not stopped. The pin's own Connect
            // is then called directly, which a dynamic pin permits.
            if (hr == VFW_E_NOT_STOPPED)
            {
                COperation op("the output pin's Connect while paused");
                hr = chain.output->Connect(chain.sink->Pin(), nullptr);
            }
            if (!m_ctx.Answer(hr == S_OK, "the output does not connect while paused: %s", Hr(hr).c_str()))
                return;
        }
        else
        {
            hr = chain.ConnectOutput();
            if (!m_ctx.Answer(hr == S_OK, "the output does not connect: %s", Hr(hr).c_str()))
                return;
        }
        hr = chain.Run();
        if (!m_ctx.Answer(hr == S_OK, "Run: %s", Hr(hr).c_str()))
            return;
        m_pReference->Start(m_cbFrame);
        m_bSkipped = false;

        const int events = static_cast<int>(m_rng.Range(40, 150));
        // The loop counter is a member because the samples take their times from it and the
        // messages name it.
        for (m_nEvent = 0; m_nEvent < events; ++m_nEvent)
            Event();
        // The events may end inside a flush. Compare expects as many EndFlush calls as BeginFlush
        // calls, so an open flush is closed before stopping.
        if (m_bFlushing)
            EndFlush();
        chain.Stop();
        Compare();
        int aborts = 0;
        CWineGraph::DrainEvents(EC_ERRORABORT, &aborts);
        // A refused type counts once, when it first stops the stream. Samples sent after it, until
        // the next stop, get an error but add no further event.
        m_ctx.Answer(aborts == m_nRefusedTypes, "%d EC_ERRORABORT events for %d refused types", aborts,
                     m_nRefusedTypes);
        // Released only after Compare, which still needs the addresses to recognise samples handed
        // on unchanged.
        for (IMediaSample *p : m_held)
            p->Release();
        m_pChain = nullptr;
    }

  private:
    void Event()
    {
        // In thousandths: 800 samples, 50 settings changes, 30 new segments, 30 ends of stream, 40
        // flush toggles, 25 pauses and 25 stops. During a flush the last 50 do nothing, so a roll
        // of 960 then passes without an event.
        const unsigned roll = static_cast<unsigned>(m_rng.Below(1000));
        if (roll < 800)
            Sample();
        else if (roll < 850)
            Settings();
        else if (roll < 880)
            Expect(m_pChain->source->SendNewSegment(m_rng.Range(-1000, 100000), MAXLONGLONG, 1.0), S_OK,
                   "NewSegment"),
                ++m_nSegments;
        else if (roll < 910)
            EndOfStream();
        else if (roll < 950)
            m_bFlushing ? EndFlush() : BeginFlush();
        else if (roll < 975 && !m_bFlushing)
            PauseAndRun();
        else if (!m_bFlushing)
            StopAndRun();
    }

    // Returns nothing, so callers can write it in a return statement to check a code and leave in
    // one step.
    void Expect(HRESULT hr, HRESULT expected, const char *what)
    {
        m_ctx.Answer(hr == expected, "event %d: %s returned %s, expected %s", m_nEvent, what, Hr(hr).c_str(),
                     Hr(expected).c_str());
    }

    // The type attached to a sample: the connection's own (or with other
    // rectangles), another acceptable size, or one the input refuses.
    std::unique_ptr<CGuardedMediaType> AttachedType(bool *pAccepted)
    {
        std::unique_ptr<CGuardedMediaType> t;
        switch (m_rng.Below(4))
        {
        case 0:
            t = std::make_unique<CGuardedMediaType>(*m_type->Get());
            break;
        case 1:
            t = std::make_unique<CGuardedMediaType>(*m_type->Get());
            // Only the target rectangle changes, which lies outside the bitmap header, so the type
            // should still pass as the connection's own. The cast is sound because an acceptable
            // type has a whole VIDEOINFOHEADER.
            reinterpret_cast<VIDEOINFOHEADER *>((*t)->pbFormat)->rcTarget.bottom = 5;
            break;
        case 2:
            t = std::make_unique<CGuardedMediaType>(RandomAcceptableType(m_rng, kLargestFrame));
            break;
        default:
            t = std::make_unique<CGuardedMediaType>(RandomMediaType(m_rng, false));
            break;
        }
        // This header may be null, since a random type can lack a whole format block. The
        // connection's header needs no such test, as its type was made acceptable.
        const BITMAPINFOHEADER *a = BitmapHeader(*t->Get());
        const BITMAPINFOHEADER *b = BitmapHeader(*m_type->Get());
        // A type must first pass the input's rules. An unchanged header is then enough, while a
        // new width or height also needs a sink that is not strict. A header that differs at the
        // same size is refused with either sink: for instance, going from RGB24 to RGB8 at 16 by
        // 8.
        const bool sizeChanges = a && (a->biWidth != b->biWidth || a->biHeight != b->biHeight);
        *pAccepted = InputAccepts(*t->Get()) &&
                     (SameBitmapHeader(*t->Get(), *m_type->Get()) || (sizeChanges && !m_bStrictSink));
        return t;
    }

    // Builds one sample, sends it, and then predicts the result in the order the filter decides
    // it: flush, earlier error, attached type, other stream, short frame, and finally whether the
    // reference has an output due. The first case that applies ends the prediction, so later state
    // is left untouched.
    void Sample()
    {
        SamplePlan plan;
        const unsigned shape = static_cast<unsigned>(m_rng.Below(100));
        LONG lActual = static_cast<LONG>(m_cbFrame);
        // Below excludes its bound, so this length is truly short of a frame, and it can be 0.
        // Rolls of 8 to 15 give 1 to 64 bytes too many, 16 and 17 give none, and the rest are
        // exact.
        if (shape < 8)
            lActual = static_cast<LONG>(m_rng.Below(m_cbFrame));
        else if (shape < 16)
            lActual = static_cast<LONG>(m_cbFrame + m_rng.Range(1, 64));
        else if (shape < 18)
            lActual = 0;
        plan.lActual = lActual;
        // Mostly the buffer ends where the data ends, so a read past the data meets the guard
        // page. Slack appears in 15 percent of samples: a 128-byte frame lengthened by 20 with
        // slack of 30 has 148 bytes of data in a 178-byte buffer.
        plan.cbBuffer = static_cast<size_t>(lActual) + (m_rng.Chance(15) ? m_rng.Below(100) : 0);
        // Must live to the end of the method: the plan points into it during Send, and the
        // reference reads the same bytes afterwards.
        const std::vector<BYTE> buffer = RandomFrame(m_rng, plan.cbBuffer);
        plan.pData = buffer.data();
        plan.cbData = buffer.size();
        const unsigned times = static_cast<unsigned>(m_rng.Below(10));
        // A draw of 0 sets no times, 1 sets only a start, and 2 to 9 set both.
        plan.bTime = times > 0;
        plan.bStop = times > 1;
        // Normally event 3 runs from 1200000 to 1600000, or 120 to 160 ms. One draw in ten is any
        // 64-bit value instead, so a time may be negative or a stop may precede its start.
        plan.tStart = m_rng.Chance(90) ? 400000LL * m_nEvent : static_cast<REFERENCE_TIME>(m_rng.Next());
        plan.tStop = m_rng.Chance(90) ? plan.tStart + 400000 : static_cast<REFERENCE_TIME>(m_rng.Next());
        plan.bSyncPoint = m_rng.Chance(80);
        plan.bDiscontinuity = m_rng.Chance(10);
        plan.bPreroll = m_rng.Chance(5);
        plan.bMediaTime = m_rng.Chance(20);
        plan.tMediaStart = m_nEvent;
        plan.tMediaStop = m_nEvent + 1;
        plan.dwTypeSpecificFlags = m_rng.Chance(10) ? m_rng.U32() : 0;
        plan.bHideSample2 = m_rng.Chance(20);
        // A stream id can be read only through IMediaSample2, so it is set only when the sample
        // shows that interface. The lowest bit keeps a random id from being 0, which is
        // AM_STREAM_MEDIA.
        if (!plan.bHideSample2 && m_rng.Chance(4))
            plan.dwStreamId = m_rng.Chance(50) ? DWORD(AM_STREAM_CONTROL) : DWORD(m_rng.U32() | 1);
        bool bTypeAccepted = true;
        // Declared outside the block because the plan keeps a pointer into it until Send returns.
        std::unique_ptr<CGuardedMediaType> attached;
        if (m_rng.Chance(5))
        {
            attached = AttachedType(&bTypeAccepted);
            plan.pAttachedType = attached->Get();
        }

        IMediaSample *pSent = nullptr;
        m_ctx.Inputs();
        const HRESULT hr = m_pChain->source->Send(plan, &pSent);
        if (pSent)
            m_held.push_back(pSent);

        // Tested first, so a refused type sent during a flush neither raises the error state nor
        // counts as refused.
        if (m_bFlushing)
            return Expect(hr, S_FALSE, "Receive while flushing");
        if (m_bRunTimeError)
            return Expect(hr, VFW_E_RUNTIME_ERROR, "Receive after a refused type");
        if (!bTypeAccepted)
        {
            // Stays set until the graph is stopped; pausing or flushing does not clear it.
            m_bRunTimeError = true;
            ++m_nRefusedTypes;
            return Expect(hr, VFW_E_INVALIDMEDIATYPE, "Receive with a refused attached type");
        }
        Expect(hr, S_OK, "Receive");
        // Such a sample goes round the integrator, so neither the reference nor the skipped flag
        // sees it.
        if (plan.dwStreamId != AM_STREAM_MEDIA)
        {
            ExpectedOutput out;
            out.nEvent = m_nEvent;
            out.bSameSample = true;
            out.pSample = pSent;
            m_outputs.push_back(std::move(out));
            return;
        }
        std::vector<BYTE> frame;
        // Only the actual length is passed, not the slack behind it. Short samples are passed too,
        // so the reference applies its own rule to them.
        const bool due = m_pReference->Receive(buffer.data(), static_cast<size_t>(lActual), &frame);
        if (static_cast<size_t>(lActual) < m_cbFrame)
        {
            // Remembered until the next buffer request, which must report the gap. Whole frames
            // that give no output leave the flag set.
            m_bSkipped = true;
            return;
        }
        if (!due)
            return;
        ExpectedRequest request;
        request.nEvent = m_nEvent;
        // The two flags are 1 and 2, so an output that follows a short sample and is not a sync
        // point must ask with 3.
        request.dwFlags = (m_bSkipped ? DWORD(AM_GBF_PREVFRAMESKIPPED) : 0u) |
                          (plan.bSyncPoint ? 0u : DWORD(AM_GBF_NOTASYNCPOINT));
        request.bStart = plan.bTime;
        // A stop time alone is never expected, because a sample without a start has no times at
        // all.
        request.bStop = plan.bTime && plan.bStop;
        request.tStart = plan.tStart;
        request.tStop = plan.tStop;
        m_requests.push_back(request);
        m_bSkipped = false;

        ExpectedOutput out;
        out.nEvent = m_nEvent;
        out.data = std::move(frame);
        out.hrTime = !plan.bTime ? VFW_E_SAMPLE_TIME_NOT_SET : plan.bStop ? S_OK : VFW_S_NO_STOP_TIME;
        out.tStart = plan.tStart;
        // When there is no stop time, GetTime reports the start plus one unit: a start of 1200000
        // gives 1200001.
        out.tStop = plan.bStop ? plan.tStop : plan.tStart + 1;
        out.bSyncPoint = plan.bSyncPoint;
        out.bDiscontinuity = plan.bDiscontinuity;
        out.bPreroll = plan.bPreroll;
        out.bMediaTime = plan.bMediaTime;
        out.tMediaStart = plan.tMediaStart;
        out.tMediaStop = plan.tMediaStop;
        // The flags survive only if both the input and the output sample offer IMediaSample2;
        // otherwise 0 is expected.
        out.dwTypeSpecificFlags = plan.bHideSample2 || !m_bOutputSample2 ? 0 : plan.dwTypeSpecificFlags;
        m_outputs.push_back(std::move(out));
    }

    void Settings()
    {
        // Taken from the reference, so the change is built on the expected record and not on what
        // the filter claims.
        const _ADDATTRIBUTES before = m_pReference->Record();
        m_ctx.Inputs();
        const SettingsChange change = ChangeSettings(m_rng, m_pChain->filter, before, m_rng.Chance(30));
        m_ctx.Answer(change.hr == change.hrExpected, "event %d: %s returned %s", m_nEvent, change.path,
                     Hr(change.hr).c_str());
        // The record is compared below whether or not the change applies, so a rejected change
        // that still altered the filter would be noticed.
        if (change.bApplies)
            m_pReference->Apply(change.requested);
        _ADDATTRIBUTES now{};
        m_pChain->control->GetAddAttributes(&now);
        m_ctx.Answer(SameRecord(now, m_pReference->Record()),
                     "event %d: after %s %s the record is %s, expected %s", m_nEvent, change.path,
                     RecordText(change.requested).c_str(), RecordText(now).c_str(),
                     RecordText(m_pReference->Record()).c_str());
    }

    void EndOfStream()
    {
        m_ctx.Inputs();
        const HRESULT hr = m_pChain->source->SendEndOfStream();
        if (m_bFlushing)
            return Expect(hr, S_FALSE, "EndOfStream while flushing");
        if (m_bRunTimeError)
            return Expect(hr, VFW_E_RUNTIME_ERROR, "EndOfStream after a refused type");
        Expect(hr, S_OK, "EndOfStream");
        // Counted only when the filter accepted the call. Those answered during a flush or after
        // an error are not expected downstream.
        ++m_nEnds;
    }

    void BeginFlush()
    {
        m_ctx.Inputs();
        Expect(m_pChain->source->SendBeginFlush(), S_OK, "BeginFlush");
        m_bFlushing = true;
        ++m_nFlushes;
    }

    void EndFlush()
    {
        m_ctx.Inputs();
        Expect(m_pChain->source->SendEndFlush(), S_OK, "EndFlush");
        // Nothing else is reset: frames already gathered by the reference, a pending skipped flag
        // and a run-time error all outlast the flush.
        m_bFlushing = false;
    }

    void PauseAndRun()
    {
        m_ctx.Inputs();
        Expect(m_pChain->Pause(), S_OK, "Pause");
        // Cleared before the paused samples, so a short one among them can set it again and carry
        // it past the next Run. The reference is not restarted, as pausing keeps the frames
        // gathered so far.
        m_bSkipped = false;
        // Samples are taken while paused too.
        for (int i = static_cast<int>(m_rng.Below(3)); i > 0; --i)
            Sample();
        Expect(m_pChain->Run(), S_OK, "Run after Pause");
    }

    // Puts the reference through the same stop and start as the filter. The same reference object
    // goes on, so its settings record carries over. This is the one event that ends the error
    // state left by a refused type.
    void StopAndRun()
    {
        m_ctx.Inputs();
        Expect(m_pChain->Stop(), S_OK, "Stop");
        m_pReference->Stop();
        m_bRunTimeError = false;
        Expect(m_pChain->Run(), S_OK, "Run after Stop");
        m_pReference->Start(m_cbFrame);
        m_bSkipped = false;
    }

    // Needs a stopped graph, so that no more samples arrive while the lists are read. A differing
    // count is reported once, and the entries both lists have are still compared.
    void Compare()
    {
        const std::vector<OutputRecord> got = m_pChain->sink->TakeRecords();
        m_ctx.Answer(got.size() == m_outputs.size(),
                     "%zu samples reached the sink, %zu expected (%zu-byte frames%s)", got.size(),
                     m_outputs.size(), m_cbFrame, m_bLateOutput ? ", the output connected while paused" : "");
        for (size_t i = 0; i < got.size() && i < m_outputs.size(); ++i)
        {
            const OutputRecord &r = got[i];
            const ExpectedOutput &e = m_outputs[i];
            if (e.bSameSample)
            {
                m_ctx.Answer(r.pIdentity == e.pSample,
                             "output %zu (event %d): a sample of another stream was not "
                             "handed on as it came",
                             i, e.nEvent);
                // The remaining expectations were never filled in for a sample handed on as it
                // was, so comparing them would mean nothing.
                continue;
            }
            // The stored size is checked as well as the reported length. The message below looks
            // for a first difference only when that size is right, which keeps it inside the
            // recorded data, and prints -1 otherwise.
            const bool sameFrame =
                r.data.size() == m_cbFrame && r.lActual == static_cast<LONG>(m_cbFrame) && r.data == e.data;
            m_ctx.Frame(sameFrame, "output %zu (event %d%s): %ld bytes of %zu, first difference at %ld", i,
                        e.nEvent, m_bLateOutput ? ", the output connected while paused" : "",
                        static_cast<long>(r.lActual), m_cbFrame,
                        r.data.size() == m_cbFrame ? FirstDifference(r.data.data(), e.data.data(), m_cbFrame)
                                                   : -1L);
            // Start and stop are compared only when times are expected. VFW_S_NO_STOP_TIME is a
            // success code, so the substitute stop time is checked too.
            const bool timesRight =
                r.hrTime == e.hrTime && (FAILED(e.hrTime) || (r.tStart == e.tStart && r.tStop == e.tStop));
            // No output may carry a media type, even if its input sample brought an accepted one.
            const bool flagsRight = r.bSyncPoint == e.bSyncPoint && r.bDiscontinuity == e.bDiscontinuity &&
                                    r.bPreroll == e.bPreroll && !r.bHasMediaType &&
                                    r.dwTypeSpecificFlags == e.dwTypeSpecificFlags;
            const bool mediaRight =
                (r.hrMediaTime == S_OK) == e.bMediaTime &&
                (!e.bMediaTime || (r.tMediaStart == e.tMediaStart && r.tMediaStop == e.tMediaStop));
            m_ctx.Answer(
                timesRight && flagsRight && mediaRight,
                "output %zu (event %d): time %s %lld..%lld (expected %s %lld..%lld), sync %d/%d, "
                "discontinuity %d/%d, preroll %d/%d, type %d, type flags 0x%lx/0x%lx, media time %s/%d",
                i, e.nEvent, Hr(r.hrTime).c_str(), static_cast<long long>(r.tStart),
                static_cast<long long>(r.tStop), Hr(e.hrTime).c_str(), static_cast<long long>(e.tStart),
                static_cast<long long>(e.tStop), r.bSyncPoint, e.bSyncPoint, r.bDiscontinuity,
                e.bDiscontinuity, r.bPreroll, e.bPreroll, r.bHasMediaType,
                static_cast<unsigned long>(r.dwTypeSpecificFlags),
                static_cast<unsigned long>(e.dwTypeSpecificFlags), Hr(r.hrMediaTime).c_str(), e.bMediaTime);
        }
        const std::vector<BufferRequest> asked = m_pChain->sink->Allocator()->Requests();
        m_ctx.Answer(asked.size() == m_requests.size(), "%zu buffer requests, %zu expected", asked.size(),
                     m_requests.size());
        for (size_t i = 0; i < asked.size() && i < m_requests.size(); ++i)
        {
            const BufferRequest &a = asked[i];
            const ExpectedRequest &e = m_requests[i];
            // Times are compared only where the request should give them.
            m_ctx.Answer(
                a.dwFlags == e.dwFlags && a.bStart == e.bStart && a.bStop == e.bStop &&
                    (!e.bStart || a.tStart == e.tStart) && (!e.bStop || a.tStop == e.tStop),
                "buffer request %zu (event %d): flags 0x%lx (expected 0x%lx), times %d %d (expected %d %d)",
                i, e.nEvent, static_cast<unsigned long>(a.dwFlags), static_cast<unsigned long>(e.dwFlags),
                a.bStart, a.bStop, e.bStart, e.bStop);
        }
        // The graph seeks to the current position whenever it stops; the source
        // flushes and starts a new segment each time.
        CCampaignSink *sink = m_pChain->sink;
        const size_t seeks = static_cast<size_t>(m_pChain->source->Seeks());
        // With 2 segments sent by the campaign and 3 seeks by the graph, 5 must arrive downstream,
        // and flushes add up likewise. Seeks add no end of stream.
        m_ctx.Answer(sink->EndOfStreamCount() == m_nEnds && sink->NewSegmentCount() == m_nSegments + seeks &&
                         sink->BeginFlushCount() == m_nFlushes + seeks &&
                         sink->EndFlushCount() == m_nFlushes + seeks,
                     "stream events downstream: %zu ends (%zu), %zu segments (%zu), %zu/%zu flushes (%zu)",
                     sink->EndOfStreamCount(), m_nEnds, sink->NewSegmentCount(), m_nSegments + seeks,
                     sink->BeginFlushCount(), sink->EndFlushCount(), m_nFlushes + seeks);
    }

    CCampaignContext &m_ctx;
    // Refers to the context's own generator, so draws here and elsewhere in the context form one
    // sequence.
    CRng &m_rng;
    // Points at a local of Go and is valid only while Go runs.
    CChain *m_pChain = nullptr;
    std::unique_ptr<CGuardedMediaType> m_type;
    std::unique_ptr<CReferenceIntegrator> m_pReference;
    size_t m_cbFrame = 0;
    bool m_bStrictSink = true;
    bool m_bOutputSample2 = true;
    bool m_bLateOutput = false;
    int m_nEvent = 0;
    bool m_bFlushing = false;
    bool m_bRunTimeError = false;
    // True when a short sample has been dropped since the last buffer request, pause or start.
    bool m_bSkipped = false;
    int m_nRefusedTypes = 0;
    size_t m_nEnds = 0, m_nSegments = 0, m_nFlushes = 0;
    std::vector<ExpectedOutput> m_outputs;
    std::vector<ExpectedRequest> m_requests;
    // Owns one reference to each sample that Send returned, including those the filter refused.
    std::vector<IMediaSample *> m_held;
};

void Run(CCampaignContext &ctx)
{
    // A new object for each call, so no flags, counters or expectations pass from one run to the
    // next.
    CSampleRun(ctx).Go();
}

} // namespace

const Campaign &SampleCampaign()
{
    static const Campaign campaign = {
        "samples",
        "samples in Wine's graph with random lengths (short, exact, long, empty), buffer sizes, times, "
        "flags, "
        "media times, type-specific flags, stream ids and attached types (accepted and refused), with or "
        "without IMediaSample2 on either side, in batch, sliding and pass-through mode, with settings "
        "changed "
        "between samples through IQXVAdd, IQXVAddDisp, IQXProcessorControl and IPersistStream, new segments, "
        "ends of stream, flushes, pause/run and stop/run, and the output connected while paused; every input "
        "and output buffer ends at a no-access page",
        "every whole output frame: the engine's scalar reference run on the same frames and settings; times, "
        "flags and buffer-request flags: the input sample's as the delivery step passes them; records: the "
        "reference's apply operation; events: one downstream per event passed",
        60000,
        nullptr,
        CWineGraph::Close,
        Run,
    };
    return campaign;
}

} // namespace qxrel
