// Faults downstream of the filter: a Receive that fails or holds the sample,
// an allocator whose SetProperties fails or grants less, whose Commit fails,
// whose GetBuffer fails, hands out buffers shorter than agreed, or keeps the
// caller waiting, and stops that meet a held Receive or a waiting GetBuffer.
#include "Campaign.h"

#include <memory>
#include <string>

#include "CampaignChain.h"
#include "CampaignChecks.h"
#include "CampaignThread.h"
#include "MediaTypeRules.h"
#include "ReferenceIntegrator.h"

namespace qxrel
{

namespace
{

// Drawn from for both Receive and GetBuffer. S_FALSE is a success code that a Receive may return
// to refuse more data, so Go replaces it when it is drawn for GetBuffer.
const HRESULT kDownstreamErrors[] = {E_FAIL,
                                     S_FALSE,
                                     VFW_E_WRONG_STATE,
                                     E_OUTOFMEMORY,
                                     VFW_E_RUNTIME_ERROR,
                                     VFW_E_NOT_CONNECTED,
                                     static_cast<HRESULT>(0x8007001F)};

// One run of the campaign. Go builds and connects a chain, then mixes plain frames with stops,
// while m_pReference is given the same frames, starts and stops as the filter. Output can be
// compared only as long as the two stay in step.
class CFaultRun
{
  public:
    explicit CFaultRun(CCampaignContext &ctx)
        : m_ctx(ctx)
        , m_rng(ctx.rng)
    {
    }

    void Go()
    {
        const CGuardedMediaType type = RandomAcceptableType(m_rng, 8192);
        m_cbFrame = static_cast<size_t>(FrameSizeOfType(*type.Get()));
        SinkBehaviour behaviour;
        // The choices include 0, so some runs leave out a kind of fault and meet the others alone.
        behaviour.nFailPercent = static_cast<unsigned>(m_rng.Pick({0l, 5l, 25l}));
        behaviour.hrFail = m_rng.Pick(kDownstreamErrors);
        behaviour.nHoldPercent = static_cast<unsigned>(m_rng.Pick({0l, 5l, 20l}));
        behaviour.nHoldMs = static_cast<DWORD>(m_rng.Range(0, 20));
        behaviour.seed = m_ctx.seed;
        CChain chain(behaviour);
        if (!m_ctx.Answer(chain.Ok(), "the chain could not be built"))
            return;
        // chain lives on the stack of Go, so this pointer is good only until Go returns.
        m_pChain = &chain;
        chain.control->SetAddAttributes(RandomValidRecord(m_rng));

        // Faults while the output connects: the filter falls back to an
        // allocator of its own, so the connection succeeds all the same.
        AllocatorFaults faults;
        faults.seed = m_ctx.seed;
        // A draw of 0 makes SetProperties fail, 1 makes the grant fall short, and anything else
        // leaves the allocator working.
        const unsigned connectFault = static_cast<unsigned>(m_rng.Below(10));
        if (connectFault == 0)
            faults.hrSetProperties = E_FAIL;
        else if (connectFault == 1)
            faults.cbGrantShort = static_cast<LONG>(m_rng.Range(1, 64));
        // Must come before ConnectOutput, since the allocator is negotiated during the connection.
        chain.sink->Allocator()->SetFaults(faults);
        if (!m_ctx.Answer(chain.ConnectInput(type.Get()) == S_OK, "the input does not connect"))
            return;
        HRESULT hr = chain.ConnectOutput();
        if (!m_ctx.Answer(hr == S_OK, "the output does not connect when the downstream allocator %s: %s",
                          connectFault == 0   ? "refuses its properties"
                          : connectFault == 1 ? "grants less"
                                              : "works",
                          Hr(hr).c_str()))
            return;
        CComPtr<IMemAllocator> chosen;
        chosen.Attach(chain.sink->NotifiedAllocator());
        // Compares the allocator the sink was last notified of with the sink's own. They should be
        // the same only when no connection fault was drawn, that is for connectFault above 1.
        m_bOwnAllocator = chosen.Get() == static_cast<IMemAllocator *>(chain.sink->Allocator());
        m_ctx.Answer(m_bOwnAllocator == (connectFault > 1), "the filter %s the downstream allocator",
                     m_bOwnAllocator ? "took" : "did not take");

        // A commit that fails fails the run, and the filter stays stopped.
        if (m_bOwnAllocator && m_rng.Chance(15))
        {
            // Tried only with the sink's allocator, because a commit fault set there could not
            // touch one the filter made for itself.
            faults.hrCommit = E_OUTOFMEMORY;
            chain.sink->Allocator()->SetFaults(faults);
            m_ctx.Inputs();
            hr = chain.Run();
            m_ctx.Answer(FAILED(hr), "Run succeeds although the output allocator cannot commit: %s",
                         Hr(hr).c_str());
            chain.Stop();
            // Starts as running, so a GetState that wrote nothing could not pass for a stopped
            // filter.
            FILTER_STATE state = State_Running;
            chain.filter->GetState(0, &state);
            m_ctx.Answer(state == State_Stopped, "the filter is in state %d after a failed commit", state);
            // Reaches the allocator with the SetFaults below, ahead of the next Run.
            faults.hrCommit = S_OK;
        }
        // Faults while streaming.
        faults.nFailPercent = static_cast<unsigned>(m_rng.Pick({0l, 5l, 20l}));
        faults.hrGetBuffer = m_rng.Pick(kDownstreamErrors);
        if (faults.hrGetBuffer == S_FALSE)
            faults.hrGetBuffer = E_FAIL; // GetBuffer fails or gives a buffer
        faults.nShortPercent = static_cast<unsigned>(m_rng.Pick({0l, 5l, 20l}));
        faults.nSlowPercent = static_cast<unsigned>(m_rng.Pick({0l, 5l}));
        faults.nSlowMs = static_cast<DWORD>(m_rng.Range(1, 20));
        chain.sink->Allocator()->SetFaults(faults);
        // Kept for the later steps: OneFrame needs the error set for GetBuffer, and
        // StopWhileWaiting puts the sink's behaviour back after its own.
        m_faults = faults;
        m_sinkBehaviour = behaviour;

        // Read back from the filter, so the reference starts from the settings the filter really
        // holds.
        _ADDATTRIBUTES start{};
        chain.control->GetAddAttributes(&start);
        m_pReference = std::make_unique<CReferenceIntegrator>(start);
        if (!m_ctx.Answer(chain.Run() == S_OK, "Run failed"))
            return;
        // The reference is started only after a successful Run, here and after each stop.
        m_pReference->Start(m_cbFrame);

        const int frames = static_cast<int>(m_rng.Range(30, 100));
        // A stop uses up a frame number too, so the next frame's times skip ahead by 400000 for
        // each one.
        for (m_nFrame = 0; m_nFrame < frames; ++m_nFrame)
        {
            if (m_rng.Chance(3))
                StopAndRun();
            else if (m_rng.Chance(3))
                StopWhileWaiting();
            else
                OneFrame();
        }
        chain.Stop();
        m_pChain = nullptr;
    }

  private:
    void OneFrame()
    {
        // The plan itself is sound, with length, buffer and data all one frame, so trouble in the
        // answer can come only from downstream or the filter. Frame 5 runs from 2000000 to
        // 2400000.
        const std::vector<BYTE> frame = RandomFrame(m_rng, m_cbFrame);
        SamplePlan plan;
        plan.cbBuffer = m_cbFrame;
        plan.lActual = static_cast<LONG>(m_cbFrame);
        plan.pData = frame.data();
        plan.cbData = frame.size();
        plan.tStart = 400000LL * m_nFrame;
        plan.tStop = plan.tStart + 400000;
        CGuardedAllocator *allocator = m_pChain->sink->Allocator();
        // The request list keeps growing, so the count before Send shows afterwards whether this
        // frame asked for exactly one buffer.
        const size_t requestsBefore = allocator->Requests().size();
        m_ctx.Inputs();
        const HRESULT hr = m_pChain->source->Send(plan);
        std::vector<BYTE> expected;
        // Fed whatever Send returned: a failed delivery loses the output, but the input still
        // counts in the integration. The result says whether this frame completes an output.
        const bool due = m_pReference->Receive(frame.data(), frame.size(), &expected);
        const std::vector<OutputRecord> got = m_pChain->sink->TakeRecords();
        // A frame that only adds to a batch needs no output buffer, so it must give S_OK even with
        // every fault switched on.
        if (!due)
        {
            m_ctx.Answer(hr == S_OK && got.empty(), "frame %d absorbed into a batch: %s, %zu samples out",
                         m_nFrame, Hr(hr).c_str(), got.size());
            return;
        }
        // What became of the buffer request decides the answer.
        HRESULT expectedHr = S_OK;
        // Stays true when the filter uses its own allocator, since the sink's faults and request
        // list then have no bearing on the frame.
        bool bDelivered = true;
        if (m_bOwnAllocator)
        {
            const std::vector<BufferRequest> requests = allocator->Requests();
            // The check comes before back(), which needs a list that is not empty and must show
            // this frame's request, not an older one.
            if (!m_ctx.Answer(requests.size() == requestsBefore + 1,
                              "frame %d: %zu buffer requests for one frame", m_nFrame,
                              requests.size() - requestsBefore))
                return;
            switch (requests.back().outcome)
            {
            case BufferRequest::Failed:
                expectedHr = m_faults.hrGetBuffer;
                bDelivered = false;
                break;
            // GetBuffer itself succeeded here, so the error has to come from the filter noticing
            // that the frame does not fit.
            case BufferRequest::Short:
                expectedHr = VFW_E_BUFFER_OVERFLOW;
                bDelivered = false;
                break;
            // The allocator was not committed, so this code is expected instead of the one set for
            // injected failures.
            case BufferRequest::Refused:
                expectedHr = VFW_E_NOT_COMMITTED;
                bDelivered = false;
                break;
            default:
                break;
            }
        }
        // Remembered across frames, so that a later mismatch reports the last lost output that
        // came before it.
        if (!bDelivered)
            m_lastTrouble =
                "an output frame lost to " + Hr(expectedHr) + " at frame " + std::to_string(m_nFrame);
        if (bDelivered)
        {
            if (!m_ctx.Answer(got.size() == 1, "frame %d: %zu samples out, one expected", m_nFrame,
                              got.size()))
                return;
            // If the sink answered E_FAIL, Receive must return E_FAIL, and S_FALSE must likewise
            // come through. The bytes are checked even when the sink refused the sample.
            expectedHr = got[0].hrReturned;
            // Comparing the vectors also covers their length. FirstDifference reads m_cbFrame
            // bytes from both, so it is called only when the sizes match, and -1 is shown
            // otherwise.
            m_ctx.Frame(got[0].data == expected,
                        "frame %d (after %s): %ld bytes of %zu, first difference at %ld", m_nFrame,
                        m_lastTrouble.c_str(), static_cast<long>(got[0].lActual), m_cbFrame,
                        got[0].data.size() == m_cbFrame
                            ? FirstDifference(got[0].data.data(), expected.data(), m_cbFrame)
                            : -1L);
        }
        else
        {
            m_ctx.Answer(got.empty(), "frame %d: a sample went out although its buffer was not had",
                         m_nFrame);
        }
        m_ctx.Answer(hr == expectedHr, "frame %d: Receive returned %s, expected %s (the downstream result)",
                     m_nFrame, Hr(hr).c_str(), Hr(expectedHr).c_str());
    }

    // Filter and reference stop and start as a pair. If only one did, they could disagree on which
    // frames belong to a batch, and every later comparison would be off.
    void StopAndRun()
    {
        m_ctx.Inputs();
        m_ctx.Answer(m_pChain->Stop() == S_OK, "Stop failed");
        m_pReference->Stop();
        m_ctx.Answer(m_pChain->Run() == S_OK, "Run after Stop failed");
        m_pReference->Start(m_cbFrame);
        m_pChain->sink->TakeRecords();
    }

    // A frame whose delivery is held downstream (or whose buffer is slow to
    // come) when the graph stops: the stop lets it go, and the frame's
    // answer is whatever the interrupted delivery gave.
    void StopWhileWaiting()
    {
        SinkBehaviour hold;
        // Every delivery is held, so a frame that produces output is sure to meet the hold.
        hold.nHoldPercent = 100;
        hold.nHoldMs = 5000;
        hold.seed = m_ctx.seed;
        m_pChain->sink->SetBehaviour(hold);
        const std::vector<BYTE> frame = RandomFrame(m_rng, m_cbFrame);
        // E_PENDING marks a send that has not returned. The sender writes the variable from its
        // own thread, and it is read only after that thread has been joined.
        volatile HRESULT hrSent = E_PENDING;
        {
            // The thread uses frame and hrSent by reference. The inner scope joins it in the
            // destructor at the latest, before either can go away.
            CCampaignThread sender([this, &frame, &hrSent] {
                SamplePlan plan;
                plan.cbBuffer = m_cbFrame;
                plan.lActual = static_cast<LONG>(m_cbFrame);
                plan.pData = frame.data();
                plan.cbData = frame.size();
                COperation call("a Receive held downstream when the graph stops", 8000);
                hrSent = m_pChain->source->Send(plan);
            });
            // Waits briefly and does not require a hold: the frame may only join a batch, or not
            // have got far enough yet. The stop thus lands at varying points of the delivery.
            m_pChain->sink->WaitUntilHolding(static_cast<DWORD>(m_rng.Range(0, 30)));
            m_ctx.Inputs();
            m_ctx.Answer(m_pChain->Stop() == S_OK, "Stop while a delivery is held failed");
            COperation call("the held sender after Stop", 8000);
            sender.Wait(INFINITE);
        }
        // The frame may or may not have been taken before the stop.
        m_ctx.Answer(hrSent != E_PENDING, "the held sender did not return");
        // Put back before the next Run, so that later frames are not held for 5000 ms each.
        m_pChain->sink->SetBehaviour(m_sinkBehaviour);
        // The interrupted frame is not fed to the reference, because it is unknown whether the
        // filter counted it. Restarting both gives them a common starting point again.
        m_pReference->Stop();
        m_ctx.Answer(m_pChain->Run() == S_OK, "Run after a held stop failed");
        m_pReference->Start(m_cbFrame);
        // Drops what the interrupted delivery left behind, which OneFrame would otherwise count as
        // its own output.
        m_pChain->sink->TakeRecords();
    }

    CCampaignContext &m_ctx;
    CRng &m_rng;
    CChain *m_pChain = nullptr;
    std::unique_ptr<CReferenceIntegrator> m_pReference;
    size_t m_cbFrame = 0;
    // True when the filter took the sink's allocator, not one it made itself. Only then does the
    // request list explain a frame's result.
    bool m_bOwnAllocator = true;
    int m_nFrame = 0;
    AllocatorFaults m_faults;
    SinkBehaviour m_sinkBehaviour;
    std::string m_lastTrouble = "no lost frame";
};

void Run(CCampaignContext &ctx)
{
    // A new object for each call, so no fault settings or reference state carry over between runs.
    CFaultRun(ctx).Go();
}

} // namespace

const Campaign &DownstreamFaultCampaign()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The members are filled by position, so their order must follow the declaration of
    // Campaign.
    static const Campaign campaign = {
        "downstream-faults",
        "a downstream Receive that fails (E_FAIL, S_FALSE, VFW_E_WRONG_STATE, E_OUTOFMEMORY and others) or "
        "holds the sample; an output allocator whose SetProperties fails or grants less than asked, whose "
        "Commit fails, whose GetBuffer fails, hands out a buffer shorter than agreed (the buffer ends at a "
        "no-access page) or is slow; stops that meet a held Receive",
        "every whole output frame: the engine's scalar reference (the integration goes on after a failed "
        "delivery); answers: the downstream result passed up unchanged, VFW_E_BUFFER_OVERFLOW for a short "
        "buffer, the allocator's error for a failed GetBuffer; a failed commit fails the run and leaves the "
        "filter stopped; a held delivery ends with the stop",
        60000,
        nullptr,
        CWineGraph::Close,
        Run,
    };
    return campaign;
}

} // namespace qxrel
