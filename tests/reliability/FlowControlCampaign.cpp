// The dynamic output pin under flow control while frames, ends of stream and
// new segments keep coming from the source's thread: blocks that a stop, a
// pause or a disconnection meets, the reconnection pattern (block, disconnect,
// connect or reconnect, unblock) from a thread of its own, and disconnections
// while a delivery is held inside the downstream pin (which is then released
// at once: a delivery still using it faults).
#include "Campaign.h"

#include <memory>

#include "CampaignChain.h"
#include "CampaignChecks.h"
#include "CampaignThread.h"
#include "MediaTypeRules.h"

namespace qxrel
{

namespace
{

constexpr DWORD kCallLimitMs = 8000;

// One run of the campaign: it connects a chain, takes random steps while the source pushes, then
// checks that frames still flow. Each step tries to leave the output unblocked and connected and
// the graph running, so that any step can follow any other. The helper threads make no draws from
// m_rng; what they need is drawn before they start.
class CFlowRun
{
  public:
    explicit CFlowRun(CCampaignContext &ctx)
        : m_ctx(ctx)
        , m_rng(ctx.rng)
    {
    }

    void Go()
    {
        m_type = std::make_unique<CGuardedMediaType>(RandomAcceptableType(m_rng, 4096));
        m_cbFrame = static_cast<size_t>(FrameSizeOfType(*m_type->Get()));
        CChain chain(Behaviour());
        if (!m_ctx.Answer(chain.Ok(), "the chain could not be built"))
            return;
        m_pChain = &chain;
        chain.control->SetAddAttributes(RandomValidRecord(m_rng));
        if (!m_ctx.Answer(chain.ConnectInput(m_type->Get()) == S_OK && chain.ConnectOutput() == S_OK,
                          "the chain does not connect"))
            return;
        m_flow.QueryFrom(chain.output.Get(), IID_IPinFlowControl);
        if (!m_ctx.Answer(m_flow, "the output pin has no IPinFlowControl"))
            return;
        PushOptions push;
        push.cbFrame = m_cbFrame;
        // In some runs the stream ends after a few frames, so that the steps also meet an end of
        // stream and a source that idles until it is sought.
        push.nFramesBeforeEnd = m_rng.Chance(40) ? static_cast<uint64_t>(m_rng.Range(3, 40)) : 0;
        chain.source->StartPushing(push);
        m_ctx.Answer(chain.Run() == S_OK, "Run failed");

        const int steps = static_cast<int>(m_rng.Range(6, 14));
        for (int i = 0; i < steps; ++i)
        {
            m_ctx.Inputs();
            // Indexed by the same number as the switch below, so the two must be kept in the same
            // order. The reconnection pattern holds two of the six places and is therefore drawn
            // twice as often as any other step.
            static const char *const kSteps[] = {"the reconnection pattern",
                                                 "the reconnection pattern",
                                                 "a stop or disconnection meeting a blocked pin",
                                                 "a disconnection while a delivery is held",
                                                 "a pause meeting a blocked pin",
                                                 "state changes and seeks"};
            const unsigned step = static_cast<unsigned>(m_rng.Below(6));
            SetCrashContext("step %d of %d: %s", i + 1, steps, kSteps[step]);
            switch (step)
            {
            case 0:
            case 1:
                Reconnection();
                break;
            case 2:
                BlockedThenStopped();
                break;
            case 3:
                DisconnectWhileDelivering();
                break;
            case 4:
                BlockedThenPaused();
                break;
            default:
                StateChanges();
                break;
            }
            Check("during flow control");
        }
        SetCrashContext("the end of the flow-control steps");
        Unblock();
        Liveness();
        // The graph stops before the push thread does, so that a delivery waiting downstream is
        // let go first. The last check follows both, to take in the late samples as well.
        chain.Stop();
        chain.source->StopPushing();
        Check("at the end");
        // The chain is a local of this method while m_flow is a member, so the reference has to be
        // given up here, before the chain is destroyed.
        m_flow.Release();
        m_pChain = nullptr;
    }

  private:
    // Keeps only the summary of each sample, which is all that Check needs. The holds of 1 to 15
    // ms create the deliveries in progress that the disconnections are meant to meet. Each call
    // draws from m_rng, so an extra call shifts every later draw.
    SinkBehaviour Behaviour()
    {
        SinkBehaviour b;
        b.bKeepData = false;
        b.nHoldPercent = 30;
        b.nHoldMs = static_cast<DWORD>(m_rng.Range(1, 15));
        b.seed = m_ctx.seed;
        return b;
    }

    static bool Connected(IPin *pPin)
    {
        CComPtr<IPin> peer;
        return pPin->ConnectedTo(&peer) == S_OK;
    }

    void Check(const char *when)
    {
        if (!m_pChain->sink)
            return;
        // The source fills each frame with a single byte value (frame 2 with 2 * 37 + 11 = 85), so
        // an output with mixed bytes holds parts of different frames or bytes that were not
        // written. Repeated or dropped frames are not noticed here.
        for (const OutputRecord &r : m_pChain->sink->TakeRecords())
            m_ctx.Frame(r.lActual == static_cast<LONG>(m_cbFrame) && r.bUniform,
                        "%s: an output sample of %ld bytes (frame %zu)%s", when, static_cast<long>(r.lActual),
                        m_cbFrame, r.bUniform ? "" : " whose bytes are not all the same");
    }

    // Returns with the pin really blocked, not just asked to block. Given an event, the call comes
    // back at once and the event is signalled when the block takes effect, so the handle must stay
    // open until the wait is over. On failure m_bBlocked stays as it was and there is nothing to
    // undo.
    HRESULT Block()
    {
        HANDLE hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HRESULT hr;
        {
            COperation call("IPinFlowControl::Block", kCallLimitMs);
            hr = m_flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, hBlocked);
        }
        if (hr == S_OK)
        {
            // The block takes effect once the use in progress ends.
            COperation wait("the wait for a block to take effect", kCallLimitMs);
            WaitForSingleObject(hBlocked, INFINITE);
            m_bBlocked = true;
        }
        CloseHandle(hBlocked);
        m_ctx.Answer(hr == S_OK, "Block returned %s", Hr(hr).c_str());
        return hr;
    }

    // Does nothing unless a Block succeeded before, so it can be called on any path. S_FALSE is
    // accepted too, since a stop or disconnection may have come between.
    void Unblock()
    {
        if (!m_bBlocked)
            return;
        COperation call("IPinFlowControl::Block(0) (unblock)", kCallLimitMs);
        const HRESULT hr = m_flow->Block(0, nullptr);
        m_ctx.Answer(hr == S_OK || hr == S_FALSE, "unblocking returned %s", Hr(hr).c_str());
        m_bBlocked = false;
    }

    // What a reconfiguration thread does: block, disconnect, connect again
    // (or have the graph reconnect), unblock; meanwhile the application may
    // pause, run or seek.
    void Reconnection()
    {
        volatile LONG done = 0;
        // One draw decides everything for the thread, because the loop below uses m_rng at the
        // same time. For example 0x10501: bit 0 is set, so it sleeps 0x105 % 20 = 1 ms; the bits
        // from 16 up give 1 % 10 = 1, which is below 3, so the graph does the reconnecting.
        const uint64_t choices = m_rng.Next();
        CCampaignThread reconfigure([this, &done, choices] {
            if (Block() == S_OK)
            {
                if (choices & 1)
                    Sleep(static_cast<DWORD>((choices >> 8) % 20));
                HRESULT hr;
                if ((choices >> 16) % 10 < 3)
                {
                    COperation call("IFilterGraph::Reconnect of the blocked output", kCallLimitMs);
                    hr = CWineGraph::Builder()->Reconnect(m_pChain->output);
                }
                else
                {
                    {
                        // The inner scope ends this operation before the next begins, so that each
                        // call has a time limit of its own. Disconnect breaks only the side it is
                        // called on, hence the second call for the sink's pin.
                        COperation call("Disconnect of the blocked output", kCallLimitMs);
                        hr = m_pChain->output->Disconnect();
                        m_pChain->sink->Pin()->Disconnect();
                    }
                    m_ctx.Answer(hr == S_OK, "Disconnect of the blocked output returned %s", Hr(hr).c_str());
                    COperation call("Connect of the blocked output", kCallLimitMs);
                    hr = m_pChain->output->Connect(m_pChain->sink->Pin(), nullptr);
                }
                m_ctx.Answer(hr == S_OK, "reconnecting the blocked output returned %s", Hr(hr).c_str());
                Unblock();
            }
            // Set on every path, also when Block failed; the loop below ends on nothing else.
            InterlockedExchange(&done, 1);
        });
        // The application goes on meanwhile.
        while (!InterlockedCompareExchange(&done, 0, 0))
        {
            // Two of the ten values change the state and the rest only wait. A Pause that meets
            // the blocked pin returns after the other thread has unblocked it, so this thread must
            // not be the one that unblocks.
            const unsigned op = static_cast<unsigned>(m_rng.Below(10));
            if (op == 0)
                m_pChain->Pause();
            else if (op == 1)
                m_pChain->Run();
            Sleep(2);
        }
        COperation wait("the end of a reconfiguration", kCallLimitMs);
        reconfigure.Wait(INFINITE);
        // The loop may have left the graph paused.
        m_pChain->Run();
    }

    // A thread waits on the blocked pin (a sample, an end of stream or a new
    // segment from the source); a stop must let it go.
    void BlockedThenStopped()
    {
        if (Block() != S_OK)
            return;
        // Gives the push thread time to reach the blocked pin, so that the stop finds a thread
        // waiting there.
        Sleep(static_cast<DWORD>(m_rng.Range(5, 30)));
        const unsigned how = static_cast<unsigned>(m_rng.Below(3));
        if (how == 0)
        {
            // The graph manager pauses every filter before it stops them.
            m_ctx.Answer(m_pChain->Stop() == S_OK, "the graph's Stop with the output blocked failed");
        }
        else if (how == 1)
        {
            COperation call("IBaseFilter::Stop with the output blocked", kCallLimitMs);
            m_ctx.Answer(m_pChain->filter->Stop() == S_OK,
                         "the filter's Stop with the output blocked failed");
        }
        else
        {
            COperation call("Disconnect of the blocked output while a thread waits on it", kCallLimitMs);
            const HRESULT hr = m_pChain->output->Disconnect();
            // The sink's pin still holds its side of the connection and would refuse a new one.
            if (hr == S_OK)
                m_pChain->sink->Pin()->Disconnect();
        }
        Unblock();
        Reconnect();
        // The filter may have been stopped alone while the graph counted as running; a full Stop
        // and Run brings all filters back to the same state.
        m_pChain->Stop();
        m_ctx.Answer(m_pChain->Run() == S_OK, "Run after a blocked stop failed");
    }

    void BlockedThenPaused()
    {
        volatile LONG unblocked = 0;
        if (Block() != S_OK)
            return;
        // Pause waits on the blocked pin; another thread unblocks it.
        const DWORD delay = static_cast<DWORD>(m_rng.Range(5, 30));
        // The delay is drawn beforehand and the unblocking left to this thread, because the
        // calling thread is about to wait inside Pause. Unblocking after Pause on the same thread
        // would never be reached.
        CCampaignThread later([this, &unblocked, delay] {
            Sleep(delay);
            Unblock();
            InterlockedExchange(&unblocked, 1);
        });
        m_ctx.Answer(m_pChain->Pause() == S_OK, "Pause with the output blocked failed");
        COperation wait("the unblocking thread", kCallLimitMs);
        later.Wait(INFINITE);
        m_ctx.Answer(m_pChain->Run() == S_OK, "Run after a blocked pause failed");
    }

    // Disconnection while the downstream pin holds a delivery: refused, or
    // done safely. When it is done, the downstream filter is released there
    // and then, so that a delivery still using it faults.
    void DisconnectWhileDelivering()
    {
        // The result is not looked at: if no delivery is held within 200 ms, the disconnection is
        // tried all the same.
        m_pChain->sink->WaitUntilHolding(200);
        HRESULT hr;
        {
            COperation call("Disconnect of the output while a delivery runs", kCallLimitMs);
            hr = m_pChain->output->Disconnect();
        }
        if (hr != S_OK)
            return;
        // A refusal is a valid outcome and has returned above. After S_OK both views, the pin's
        // own ConnectedTo and the filter's control interface, have to agree that the connection is
        // gone.
        m_ctx.Answer(!Connected(m_pChain->output) && m_pChain->control->IsQUOROutputPinConnected() == S_FALSE,
                     "the output still says it is connected after Disconnect returned S_OK");
        ReplaceSink();
        Reconnect();
        m_pChain->Run();
    }

    void StateChanges()
    {
        for (int i = static_cast<int>(m_rng.Range(1, 5)); i > 0; --i)
        {
            switch (m_rng.Below(4))
            {
            case 0:
                m_pChain->Pause();
                break;
            case 1:
                m_pChain->Stop();
                break;
            case 2: {
                COperation call("IMediaSeeking::SetPositions on the graph", kCallLimitMs);
                // A multiple of the default frame time, which this campaign keeps, so the source
                // lands on a whole frame: 30 * 400000 = 12000000 is frame 30.
                LONGLONG pos = static_cast<LONGLONG>(m_rng.Below(100)) * 400000;
                CWineGraph::Seeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                                    AM_SEEKING_NoPositioning);
                break;
            }
            default:
                m_pChain->Run();
                break;
            }
        }
        m_pChain->Run();
    }

    // A new sink in place of the old one, which goes at once.
    void ReplaceSink()
    {
        // The order matters: the records are checked while the old sink is still there, the chain
        // is pointed at the new sink, and only then is the old reference dropped, so that
        // m_pChain->sink never names a released object.
        CCampaignSink *old = m_pChain->sink;
        old->Pin()->Disconnect();
        Check("before the sink was replaced");
        {
            COperation call("RemoveFilter of the sink", kCallLimitMs);
            CWineGraph::Builder()->RemoveFilter(old->Filter());
        }
        m_pChain->sink = CCampaignSink::Create(Behaviour());
        CWineGraph::Builder()->AddFilter(m_pChain->sink->Filter(), L"campaign sink");
        old->Filter()->Release();
    }

    // Does nothing while the output is connected, so the steps can call it whatever became of
    // their disconnection. Otherwise the sink's side is cleared first, as a pin that still counts
    // itself connected refuses a new connection.
    void Reconnect()
    {
        if (Connected(m_pChain->output))
            return;
        m_pChain->sink->Pin()->Disconnect();
        COperation call("Connect of the output", kCallLimitMs);
        const HRESULT hr = m_pChain->output->Connect(m_pChain->sink->Pin(), nullptr);
        m_ctx.Answer(hr == S_OK, "the output does not connect again: %s", Hr(hr).c_str());
    }

    // From the start, in the sliding window (or with the effect off), every
    // frame comes out again.
    void Liveness()
    {
        Reconnect();
        _ADDATTRIBUTES a = RandomValidRecord(m_rng);
        if (a.bEnable)
            a.bPreserveFrameRate = 1;
        m_pChain->control->SetAddAttributes(a);
        m_ctx.Answer(m_pChain->Run() == S_OK, "Run at the end failed");
        // Takes out the earlier records, so that the count polled below rests on samples that
        // arrive from here on.
        Check("before the last frames");
        {
            // From the start again: an end of stream sent before is behind.
            COperation call("SetPositions before the last frames", kCallLimitMs);
            LONGLONG pos = 0;
            CWineGraph::Seeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning);
        }
        // The signed difference keeps the limit right when the tick count wraps: started at
        // 4294967040, until becomes 29744, and the difference is still 30000.
        const DWORD until = GetTickCount() + 30000;
        while (m_pChain->sink->RecordCount() == 0 && static_cast<LONG>(until - GetTickCount()) > 0)
            Sleep(5);
        m_ctx.Answer(m_pChain->sink->RecordCount() > 0, "no frame came through within 30 s at the end");
    }

    CCampaignContext &m_ctx;
    CRng &m_rng;
    CChain *m_pChain = nullptr;
    std::unique_ptr<CGuardedMediaType> m_type;
    size_t m_cbFrame = 0;
    CComPtr<IPinFlowControl> m_flow;
    // Can be set by one thread and cleared by another; a step that uses a helper thread waits for
    // its end before the next step reads this.
    volatile bool m_bBlocked = false;
};

void Run(CCampaignContext &ctx)
{
    CFlowRun(ctx).Go();
}

} // namespace

const Campaign &FlowControlCampaign()
{
    static const Campaign campaign = {
        "flow-control",
        "the dynamic output pin blocked (IPinFlowControl) while the source's thread keeps sending frames, "
        "ends of stream and new segments: stop, pause and disconnection meeting a thread that waits on the "
        "blocked pin, the reconnection pattern (block, disconnect, connect or the graph's Reconnect, "
        "unblock) "
        "from another thread while the application pauses and runs, and disconnection while the downstream "
        "pin holds a delivery, that pin then released at once (its memory goes with it)",
        "invariants: every call returns in time, no delivery reaches a released pin (it would fault), every "
        "output sample is one whole one-valued frame, frames flow again at the end",
        60000,
        nullptr,
        CWineGraph::Close,
        Run,
    };
    return campaign;
}

} // namespace qxrel
