// Storms in Wine's filter graph: the source's own thread pushes frames while
// the application thread runs, pauses, stops and seeks the graph at random,
// and three more application threads change and read the settings through
// every control path. Everything must return in time, every sample that
// comes out must be one whole frame, and since every input frame is one byte
// value throughout, every output frame must be too.
#include "Campaign.h"

#include <memory>

#include "CampaignChain.h"
#include "CampaignChecks.h"
#include "CampaignThread.h"
#include "MediaTypeRules.h"
#include "SettingsPaths.h"

namespace qxrel
{

namespace
{

// Takes the records gathered so far out of the sink and tests them by length and by the sink's
// one-value flag, since this campaign keeps no frame data to compare. Only Run calls it, on the
// application thread that also drives the graph; the settings threads never touch the sink.
void CheckOutputs(CCampaignContext &ctx, CChain &chain, size_t cbFrame, const char *when)
{
    for (const OutputRecord &r : chain.sink->TakeRecords())
    {
        ctx.Frame(r.lActual == static_cast<LONG>(cbFrame) && r.bUniform,
                  "%s: an output sample of %ld bytes (frame %zu)%s", when, static_cast<long>(r.lActual),
                  cbFrame, r.bUniform ? "" : " whose bytes are not all the same, from frames that were");
    }
}

// One application thread: settings changes and reads until told to stop.
void SettingsThread(CCampaignContext &ctx, IBaseFilter *pFilter, volatile LONG *pStop)
{
    // The generator belongs to this thread's own context, so the three threads share no random
    // state and need no lock around their draws. Which calls meet which frames still depends on
    // scheduling.
    CRng &rng = ctx.rng;
    CComPtr<IQXVAdd> control;
    CComPtr<IQXVAddDisp> disp;
    CComPtr<IQXProcessorControl> processor;
    control.QueryFrom(pFilter, IID_IQXVAdd);
    disp.QueryFrom(pFilter, IID_IQXVAddDisp);
    processor.QueryFrom(pFilter, IID_IQXProcessorControl);
    // Exchanging 0 for 0 never changes the flag, so this is an atomic read that pairs with the
    // InterlockedExchange in Run. It is tested between operations, so a call already begun is
    // completed first.
    while (!InterlockedCompareExchange(pStop, 0, 0))
    {
        ctx.Inputs();
        const unsigned op = static_cast<unsigned>(rng.Below(100));
        if (op < 35)
        {
            COperation call("a settings change during a storm");
            _ADDATTRIBUTES now{};
            // Another settings thread may change the record between this read and the change built
            // on it. That is why only the returned code is judged here, not the record that
            // results.
            control->GetAddAttributes(&now);
            const SettingsChange change = ChangeSettings(rng, pFilter, now, rng.Chance(20));
            ctx.Answer(change.hr == change.hrExpected, "%s returned %s during a storm", change.path,
                       Hr(change.hr).c_str());
        }
        else if (op < 60)
        {
            COperation call("GetAddAttributes during a storm");
            _ADDATTRIBUTES now{};
            const HRESULT hr = control->GetAddAttributes(&now);
            // A change being applied may be seen half done (the fields are
            // written one at a time), but each field is within its own range.
            ctx.Answer(hr == S_OK && FieldsInRange(now), "GetAddAttributes %s gives %s", Hr(hr).c_str(),
                       RecordText(now).c_str());
        }
        else if (op < 70)
        {
            COperation call("GetGraphState during a storm");
            // Starting at -1 makes a call that returns S_OK without writing its result fail the 0
            // to 2 test.
            LONG state = -1;
            const HRESULT hr = processor->GetGraphState(&state);
            ctx.Answer(hr == S_OK && state >= 0 && state <= 2, "GetGraphState %s gives %ld", Hr(hr).c_str(),
                       static_cast<long>(state));
        }
        else if (op < 80)
        {
            COperation call("the dual interface's properties during a storm");
            VARIANT_BOOL b = 0;
            // Zero lies outside the accepted 2 to 10, so a getter that succeeds without storing a
            // count is caught.
            int frames = 0;
            const HRESULT hr1 = disp->get_Enabled(&b);
            const HRESULT hr2 = disp->get_Frames(&frames);
            ctx.Answer(hr1 == S_OK && hr2 == S_OK && frames >= 2 && frames <= 10,
                       "get_Enabled %s, get_Frames %s gives %d", Hr(hr1).c_str(), Hr(hr2).c_str(), frames);
        }
        else if (op < 88)
        {
            COperation call("GetIODimensions during a storm");
            LONG d[4];
            ctx.Answer(control->GetIODimensions(&d[0], &d[1], &d[2], &d[3]) == S_OK,
                       "GetIODimensions failed");
        }
        else
        {
            Sleep(static_cast<DWORD>(rng.Below(5)));
        }
    }
}

void Run(CCampaignContext &ctx)
{
    CRng &rng = ctx.rng;
    const CGuardedMediaType type = RandomAcceptableType(rng, 4096);
    // With rows padded to 32 bits, a 24-bit frame of 10 by 4 pixels has rows of 30 bytes padded to
    // 32, so 128 bytes in all.
    const size_t cbFrame = static_cast<size_t>(FrameSizeOfType(*type.Get()));
    SinkBehaviour behaviour;
    behaviour.bKeepData = false;
    behaviour.nHoldPercent = rng.Chance(30) ? 5 : 0;
    // Drawn even when the hold percentage is 0, so the draws that follow do not shift with that
    // choice.
    behaviour.nHoldMs = static_cast<DWORD>(rng.Range(1, 20));
    behaviour.seed = ctx.seed;
    CChain chain(behaviour);
    if (!ctx.Answer(chain.Ok(), "the chain could not be built"))
        return;
    chain.control->SetAddAttributes(RandomValidRecord(rng));
    if (!ctx.Answer(chain.ConnectInput(type.Get()) == S_OK && chain.ConnectOutput() == S_OK,
                    "the chain does not connect"))
        return;
    PushOptions push;
    push.cbFrame = cbFrame;
    // About three runs in ten set a limit of 5 to 80 frames; the others pass 0.
    push.nFramesBeforeEnd = rng.Chance(30) ? static_cast<uint64_t>(rng.Range(5, 80)) : 0;
    chain.source->StartPushing(push);

    // The thread lambdas hold a reference to this local, so Run must wait for all of them before
    // it returns.
    volatile LONG stop = 0;
    // The vectors hold pointers, so growing one moves the pointers and not the contexts. The raw
    // pointer given to a thread therefore stays good while later threads are added.
    std::vector<std::unique_ptr<CCampaignContext>> contexts;
    std::vector<std::unique_ptr<CCampaignThread>> threads;
    for (int i = 0; i < 3; ++i)
    {
        contexts.push_back(std::make_unique<CCampaignContext>(ctx, static_cast<uint64_t>(i) + 1));
        CCampaignContext *c = contexts.back().get();
        IBaseFilter *f = chain.filter;
        // The context and filter pointers are captured by value because both variables end with
        // this loop pass; only the stop flag, which outlives the loop, is captured by reference.
        threads.push_back(std::make_unique<CCampaignThread>([c, f, &stop] { SettingsThread(*c, f, &stop); }));
    }

    const int ops = static_cast<int>(rng.Range(20, 50));
    for (int i = 0; i < ops; ++i)
    {
        ctx.Inputs();
        const unsigned op = static_cast<unsigned>(rng.Below(100));
        HRESULT hr = S_OK;
        // Of 100 rolls, 25 run, 20 pause, 15 stop, 20 seek and 10 query the state. The last 10 do
        // nothing but sleep and check the outputs.
        if (op < 25)
        {
            hr = chain.Run();
            ctx.Answer(hr == S_OK, "Run during a storm: %s", Hr(hr).c_str());
        }
        else if (op < 45)
        {
            hr = chain.Pause();
            ctx.Answer(hr == S_OK, "Pause during a storm: %s", Hr(hr).c_str());
        }
        else if (op < 60)
        {
            hr = chain.Stop();
            ctx.Answer(hr == S_OK, "Stop during a storm: %s", Hr(hr).c_str());
        }
        else if (op < 80)
        {
            COperation call("IMediaSeeking::SetPositions on the graph");
            // Positions are multiples of 400000 units of 100 ns, or 40 ms: a draw of 50 seeks to 2
            // s, and the largest, 199, to 7.96 s.
            LONGLONG pos = static_cast<LONGLONG>(rng.Below(200)) * 400000;
            hr = CWineGraph::Seeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                                     AM_SEEKING_NoPositioning);
            ctx.Answer(SUCCEEDED(hr), "SetPositions during a storm: %s", Hr(hr).c_str());
        }
        else if (op < 90)
        {
            COperation call("IMediaControl::GetState");
            OAFilterState state;
            // The result is not judged, because a graph still changing state when the 0 to 49 ms
            // timeout ends may answer VFW_S_STATE_INTERMEDIATE.
            CWineGraph::Control()->GetState(static_cast<LONG>(rng.Below(50)), &state);
        }
        Sleep(static_cast<DWORD>(rng.Below(15)));
        CheckOutputs(ctx, chain, cbFrame, "during a storm");
    }

    InterlockedExchange(&stop, 1);
    for (auto &t : threads)
    {
        COperation call("the end of a settings thread");
        t->Wait(INFINITE);
    }
    // Added only after all the waits, when no settings thread can still be counting.
    for (auto &c : contexts)
        ctx.totals.Add(c->totals);

    // Still alive: running, from the start again, frames come through.
    // Sliding window or effect off: every frame that comes in goes out.
    _ADDATTRIBUTES last = RandomValidRecord(rng);
    if (last.bEnable)
        last.bPreserveFrameRate = 1;
    chain.control->SetAddAttributes(last);
    const HRESULT hr = chain.Run();
    ctx.Answer(hr == S_OK, "Run after the storm: %s", Hr(hr).c_str());
    // Clears out what the storm left, so that the count polled below starts from samples arriving
    // after this point.
    CheckOutputs(ctx, chain, cbFrame, "during a storm");
    {
        COperation call("SetPositions before the last frames");
        LONGLONG pos = 0;
        CWineGraph::Seeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning);
    }
    // The signed difference keeps the deadline right across the tick counter's wrap: from
    // 0xFFFFF000 the deadline is 0x6530, and subtracting still gives 30000.
    const DWORD until = GetTickCount() + 30000;
    while (chain.sink->RecordCount() == 0 && static_cast<LONG>(until - GetTickCount()) > 0)
        Sleep(5);
    // Read before CheckOutputs takes the records away, or the final test would see an empty list.
    const size_t after = chain.sink->RecordCount();
    CheckOutputs(ctx, chain, cbFrame, "after the storm");
    ctx.Answer(after > 0, "no frame came through within 30 s after the storm");
    chain.Stop();
    chain.source->StopPushing();
}

} // namespace

const Campaign &GraphStormCampaign()
{
    static const Campaign campaign = {
        "graph-storm",
        "Wine's filter graph running, pausing, stopping and seeking at random (with flushes and new segments "
        "from the source, ends of stream, downstream holds) while the source's thread pushes frames and "
        "three application threads change settings (mode, frame count, factors, averaging) through "
        "IQXVAdd, IQXVAddDisp, IQXProcessorControl and IPersistStream and read them back",
        "invariants: every call returns in time and succeeds, every record read is in range, every output "
        "sample is one whole frame, every output frame of one-valued input frames is one-valued, frames flow "
        "again after the storm",
        60000,
        nullptr,
        CWineGraph::Close,
        Run,
    };
    return campaign;
}

} // namespace qxrel
