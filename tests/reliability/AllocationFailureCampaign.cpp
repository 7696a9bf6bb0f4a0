// Allocation failure at each allocation: a whole lifecycle of the filter
// (made by its class factory, its interfaces and pages, type information,
// stream, INI and registry persistence, pins and media types, a connected
// chain in Wine's graph streaming in sliding-window mode with the ring
// rebuilt, stopped, disconnected, released) runs once to count the module's
// allocations, then again with one chosen allocation failing (or every one
// after it). Each run must end cleanly: no crash or hang, nothing that
// claims success without its result, every sample one whole frame, nothing
// of the module left alive, no block left that the clean run did not leave.
#include "Campaign.h"

#include <cstring>

#include "AllocationHooks.h"
#include "CampaignSink.h"
#include "CampaignSource.h"
#include "QXVAddInterfaces.h"
#include "TestGraph.h"
#include "CampaignChecks.h"
#include "MediaTypeRules.h"
#include "ModuleUnderTest.h"
#include "Scratch.h"
#include "SettingsPaths.h"

namespace qxrel
{

namespace
{

// One seed runs the lifecycle 29 times: once clean, 24 times with a single allocation failing and
// 4 times with every allocation from a chosen one on failing.
constexpr int kPointsPerSeed = 24;
constexpr int kFailAllPointsPerSeed = 4;

// Calls the filter through each interface it offers. A failed query or call is a legitimate answer
// while allocations fail and is passed over; the verdicts fall on calls that report success
// without the result they promise. Calls whose result is ignored are there to reach the
// allocations behind them.
void Interfaces(CCampaignContext &ctx, IBaseFilter *filter)
{
    CComPtr<IQXFilterTitle> title;
    if (SUCCEEDED(title.QueryFrom(filter, IID_IQXFilterTitle)))
    {
        // Starts as null so that the SysFreeString below does nothing when the call failed and
        // left it alone.
        BSTR text = nullptr;
        const HRESULT hr = title->GetFilterTitle(&text);
        ctx.Answer(FAILED(hr) || (text && std::wcscmp(text, L"QUOR Video Add Filter") == 0),
                   "GetFilterTitle says %s without its title", Hr(hr).c_str());
        SysFreeString(text);
    }
    CComPtr<ISpecifyPropertyPages> pages;
    if (SUCCEEDED(pages.QueryFrom(filter, IID_ISpecifyPropertyPages)))
    {
        // Zeroed first, so a failed GetPages leaves a null pElems, which CoTaskMemFree accepts. On
        // success the array belongs to the caller.
        CAUUID ids = {};
        const HRESULT hr = pages->GetPages(&ids);
        ctx.Answer(FAILED(hr) || (ids.cElems == 2 && ids.pElems), "GetPages says %s with %lu pages",
                   Hr(hr).c_str(), static_cast<unsigned long>(ids.cElems));
        CoTaskMemFree(ids.pElems);
    }
    CComPtr<IQXVAddDisp> disp;
    if (SUCCEEDED(disp.QueryFrom(filter, IID_IQXVAddDisp)))
    {
        CComPtr<ITypeInfo> info;
        const HRESULT hr = disp->GetTypeInfo(0, 0, &info);
        ctx.Answer(FAILED(hr) || info, "GetTypeInfo says %s without type information", Hr(hr).c_str());
        OLECHAR name[] = L"Frames";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    }
    CComPtr<IPersistStream> persist;
    if (SUCCEEDED(persist.QueryFrom(filter, IID_IPersistStream)))
    {
        CComPtr<IStream> stream;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
            SUCCEEDED(persist->Save(stream, TRUE)))
        {
            // Save leaves the stream positioned behind what it wrote; without the rewind Load
            // would start reading at the end.
            LARGE_INTEGER zero = {};
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            persist->Load(stream);
        }
    }
    CComPtr<IQXProcessorControl> processor;
    if (SUCCEEDED(processor.QueryFrom(filter, IID_IQXProcessorControl)))
    {
        // This allocation goes through the test program's own import, not the module's, so it is
        // neither counted nor made to fail.
        BSTR file = SysAllocString((ScratchFolder() + L"lifecycle.ini").c_str());
        if (SUCCEEDED(processor->SaveSettingsToFile(file)))
            processor->LoadSettingsFromFile(file);
        SysFreeString(file);
        processor->SaveSettingsToRegistry();
        processor->LoadSettingsFromRegistry();
        BSTR pin = nullptr;
        if (SUCCEEDED(processor->GetInputPinName(0, &pin)))
            ctx.Answer(pin != nullptr, "GetInputPinName succeeds without a name");
        SysFreeString(pin);
    }
}

// Walks the pins and takes from each its id, its info and its media types. Everything handed out
// is owned here and must be given back, or the later check that no object of the module is left
// would blame the module for a reference held by the test.
void Pins(CCampaignContext &ctx, IBaseFilter *filter)
{
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return;
    IPin *pin = nullptr;
    // S_OK means that one pin was delivered. The end of the list and a failure both end the walk,
    // so a failing allocation just shortens it.
    while (pins->Next(1, &pin, nullptr) == S_OK)
    {
        LPWSTR id = nullptr;
        const HRESULT hr = pin->QueryId(&id);
        ctx.Answer(FAILED(hr) || id, "QueryId succeeds without an id");
        CoTaskMemFree(id);
        PIN_INFO info = {};
        // QueryPinInfo adds a reference to the filter it names, which the caller has to release.
        if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter)
            info.pFilter->Release();
        CComPtr<IEnumMediaTypes> types;
        if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types)
        {
            AM_MEDIA_TYPE *pmt = nullptr;
            while (types->Next(1, &pmt, nullptr) == S_OK)
                DeleteMediaType(pmt);
        }
        pin->Release();
    }
}

// Source -> filter -> sink in the graph stand-in of the test support, which
// calls the filters directly. (Wine's graph manager uses a pin enumerator
// without checking that EnumPins gave one, and so crashes by itself when the
// filter's EnumPins rightly answers E_OUTOFMEMORY.)
class CStandInChain
{
  public:
    // Builds as much of the chain as it can and leaves the rest null. Since the constructor
    // returns normally even then, the destructor still runs and must cope with a half-built chain;
    // Ok() tells whether it is complete.
    CStandInChain()
        : graph(qxtest::CTestGraph::Create())
        , source(CCampaignSource::Create())
        , sink(CCampaignSink::Create())
    {
        if (FAILED(CModuleUnderTest::CreateFilter(&filter)))
            return;
        graph->AddFilter(sink->Filter(), L"campaign sink");
        // Joining a graph can fail by itself, with the filter already created, so the outcome is
        // kept for Ok().
        bJoined = SUCCEEDED(graph->AddFilter(filter, L"QUOR Video Add Filter"));
        graph->AddFilter(source->Filter(), L"campaign source");
        filter->FindPin(L"In", &input);
        filter->FindPin(L"Out", &output);
        control.QueryFrom(filter.Get(), IID_IQXVAdd);
    }
    // The order matters: streaming stops first, because DirectShow pins refuse to disconnect while
    // their filter is active, then the connections go, then the references to the filter's pins
    // and interfaces, then the graph, the filter and the two test filters.
    ~CStandInChain()
    {
        graph->Stop();
        // Disconnected here, pin by pin: connected filters hold each other.
        for (IPin *pin : {input.Get(), output.Get(), source->Pin(), sink->Pin()})
            if (pin)
                pin->Disconnect();
        input.Release();
        output.Release();
        control.Release();
        graph->Release();
        filter.Release();
        source->Filter()->Release();
        sink->Filter()->Release();
    }
    // The graph, source and sink are raw pointers whose references the destructor releases; a copy
    // would release them a second time.
    CStandInChain(const CStandInChain &) = delete;
    CStandInChain &operator=(const CStandInChain &) = delete;

    bool Ok() const { return filter && bJoined && input && output && control; }

    qxtest::CTestGraph *graph;
    CCampaignSource *source;
    CCampaignSink *sink;
    CComPtr<IBaseFilter> filter;
    CComPtr<IPin> input, output;
    CComPtr<IQXVAdd> control;
    bool bJoined = false;
};

// The chain part of a lifecycle; rng decides the same things in every run.
void Streaming(CCampaignContext &ctx, CRng rng)
{
    const CGuardedMediaType type = RandomAcceptableType(rng, 4096);
    const size_t cbFrame = static_cast<size_t>(FrameSizeOfType(*type.Get()));
    CStandInChain chain;
    if (!chain.Ok())
        return;
    Interfaces(ctx, chain.filter);
    Pins(ctx, chain.filter);
    _ADDATTRIBUTES a = RandomValidRecord(rng);
    // Set whatever the drawn record says, because the ring that the loop below has rebuilt and
    // freed belongs to this mode.
    a.bPreserveFrameRate = 1;
    chain.control->SetAddAttributes(a);
    // A refused connection is no finding here, since a failing allocation may cause it. The
    // chain's destructor cleans up.
    if (chain.source->Pin()->Connect(chain.input, type.Get()) != S_OK)
        return;
    Pins(ctx, chain.filter);
    if (chain.output->Connect(chain.sink->Pin(), nullptr) != S_OK)
        return;
    const HRESULT hrRun = chain.graph->Run();
    // Starts as running so that a GetState that fails without writing a state counts as a wrong
    // answer.
    FILTER_STATE state = State_Running;
    if (FAILED(hrRun))
    {
        chain.graph->Stop();
        chain.filter->GetState(0, &state);
        ctx.Answer(state == State_Stopped, "a failed run leaves the filter in state %d", state);
        return;
    }
    chain.graph->SetState(State_Running);
    std::vector<BYTE> frame(cbFrame);
    // Frames 0 to 4 use the first ring, 5 to 8 the rebuilt one, and 9 to 11 run after it was
    // freed.
    for (int k = 0; k < 12; ++k)
    {
        if (k == 5)
        {
            // The number always changes, so the old ring cannot fit: 4 becomes 5, and 10 goes to 3
            // rather than to 11.
            a.nFrames = a.nFrames == 10 ? 3 : a.nFrames + 1; // the ring is built again
            chain.control->SetAddAttributes(a);
        }
        if (k == 9)
        {
            a.bPreserveFrameRate = 0; // and freed
            chain.control->SetAddAttributes(a);
        }
        // Each frame is filled with one byte value, from 3 for frame 0 to 190 for frame 11, so an
        // output sample that is only partly written shows up as not uniform.
        std::memset(frame.data(), 17 * k + 3, cbFrame);
        SamplePlan plan;
        plan.cbBuffer = cbFrame;
        plan.lActual = static_cast<LONG>(cbFrame);
        plan.pData = frame.data();
        plan.cbData = cbFrame;
        // Times are in units of 100 ns, so a frame lasts 40 ms and starts where the one before it
        // stops: frame 1 runs from 400000 to 800000.
        plan.tStart = 400000LL * k;
        plan.tStop = plan.tStart + 400000;
        chain.source->Send(plan);
    }
    chain.graph->Stop();
    chain.graph->SetState(State_Stopped);
    // Judges the samples that arrived. Their number is not checked, because a failing allocation
    // may cost some of them.
    for (const OutputRecord &r : chain.sink->TakeRecords())
        ctx.Frame(r.lActual == static_cast<LONG>(cbFrame) && r.bUniform,
                  "an output sample of %ld bytes (frame %zu)%s while allocations fail",
                  static_cast<long>(r.lActual), cbFrame, r.bUniform ? "" : ", not one-valued");
}

// The clean run and the failing runs both go through here and must make the same allocations in
// the same order up to the failing one, or the chosen number would mean another call. Decisions
// therefore come from the passed generator, not from ctx.rng, which moves on between runs.
void Lifecycle(CCampaignContext &ctx, const CRng &rng)
{
    // The filter alone, then in a chain.
    {
        CComPtr<IClassFactory> factory;
        if (SUCCEEDED(CModuleUnderTest::ClassFactory(&factory)) && factory)
        {
            // An invalid marker, so that an output pointer left untouched is noticed: a failure
            // must set it to null and a success must replace it. After a failure it must not be
            // called through.
            IBaseFilter *filter = reinterpret_cast<IBaseFilter *>(1);
            const HRESULT hr =
                factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter));
            ctx.Answer(SUCCEEDED(hr) ? filter != nullptr : filter == nullptr,
                       "CreateInstance says %s but hands out %p", Hr(hr).c_str(),
                       static_cast<void *>(filter));
            if (SUCCEEDED(hr) && filter)
            {
                Interfaces(ctx, filter);
                Pins(ctx, filter);
                filter->Release();
            }
        }
    }
    Streaming(ctx, rng);
}

void Run(CCampaignContext &ctx)
{
    // Copied before ctx.rng draws the failure points, so each lifecycle repeats the same
    // decisions.
    const CRng decisions = ctx.rng;
    // A clean run counts the module's allocations and what it leaves.
    ResetScratch();
    const long liveBefore = ModuleLiveBlocks();
    const uint64_t first = ModuleAllocations();
    Lifecycle(ctx, decisions);
    // The counter runs on through the whole process, so this run's share is a difference.
    const uint64_t count = ModuleAllocations() - first;
    const long cleanLeft = ModuleLiveBlocks() - liveBefore;
    // Without any allocation there is no point to choose, and Below would be asked for a number
    // out of nothing.
    if (!ctx.Answer(count > 0, "the lifecycle made no allocation"))
        return;

    for (int i = 0; i < kPointsPerSeed + kFailAllPointsPerSeed; ++i)
    {
        const bool bFailAll = i >= kPointsPerSeed;
        // Counted from the start of the lifecycle, while the hooks number allocations from their
        // installation; base converts between them. With base 500 and k 3, number 503 fails. The
        // other mode passes 502, as it fails everything after its number, so 503 is again the
        // first to go. The clean run has already made base positive, so the sum cannot be 0, which
        // would switch failing off.
        const uint64_t k = 1 + ctx.rng.Below(count);
        ResetScratch();
        const long before = ModuleLiveBlocks();
        const uint64_t base = ModuleAllocations();
        if (bFailAll)
            FailModuleAllocationsAfter(base + k - 1);
        else
            FailModuleAllocationNumber(base + k);
        ctx.Inputs();
        SetCrashContext("module allocation %llu of %llu failing%s", static_cast<unsigned long long>(k),
                        static_cast<unsigned long long>(count), bFailAll ? ", and every one after it" : "");
        Lifecycle(ctx, decisions);
        // Must come before the checks and the next round, because "every one after" has no end of
        // its own.
        StopFailingModuleAllocations();
        SetCrashContext("%s", "");
        ctx.Answer(CModuleUnderTest::CanUnloadNow() == S_OK,
                   "objects of the module are left when allocation %llu of %llu %s",
                   static_cast<unsigned long long>(k), static_cast<unsigned long long>(count),
                   bFailAll ? "and all after it fail" : "fails");
        const long left = ModuleLiveBlocks() - before;
        // Fewer blocks than in the clean run are fine, since a failure can end the lifecycle
        // early. If the clean run left 2, then 0 or 2 pass and 3 is a finding.
        ctx.Answer(left <= cleanLeft,
                   "%ld blocks of the module are left when allocation %llu of %llu %s (%ld in a clean run)",
                   left, static_cast<unsigned long long>(k), static_cast<unsigned long long>(count),
                   bFailAll ? "and all after it fail" : "fails", cleanLeft);
    }
}

} // namespace

const Campaign &AllocationFailureCampaign()
{
    static const Campaign campaign = {
        "allocation-failures",
        "every allocation of the module (its C runtime, task memory and string allocations, counted and made "
        "to fail through its own imports) failing in turn, or with every one after it, during a whole "
        "lifecycle: creation by the class factory, title, pages, type information, stream, INI and registry "
        "persistence, pins and their types, connection in Wine's graph, streaming in sliding-window mode "
        "with "
        "the ring rebuilt and freed, stop, disconnection, release",
        "invariants: no crash or hang, no call that reports success without its result, no output sample "
        "other than one whole one-valued frame, a failed run leaves the filter stopped, nothing of the "
        "module "
        "alive afterwards and no block of it left beyond what the same lifecycle leaves without failures",
        120000,
        nullptr,
        nullptr,
        Run,
    };
    return campaign;
}

} // namespace qxrel
