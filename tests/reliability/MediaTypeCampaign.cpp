// Media types offered to the input pin, by QueryAccept and by real
// connections in Wine's graph; each accepted type is then checked through the
// output (offered type, buffer request) and, when small, streamed.
#include "Campaign.h"

#include "CampaignChain.h"
#include "CampaignChecks.h"
#include "MediaTypeRules.h"
#include "ReferenceIntegrator.h"

namespace qxrel
{

namespace
{

// The number of types tried on one chain in a single Run. They share that chain, so each
// connection has to be undone before the next type.
constexpr int kTypesPerSeed = 40;
// In bytes, 262144: a 320x240 RGB24 frame of 230400 bytes may be streamed, while a 640x480 RGB8
// frame of 307200 is checked by negotiation alone.
constexpr uint64_t kStreamedFrameLimit = 256 * 1024;

// Called with the input connected and the output still free. The type must be one that
// InputAccepts took, because its format block is read as a VIDEOINFOHEADER without further tests.
void CheckOffered(CCampaignContext &ctx, CChain &chain, const AM_MEDIA_TYPE &type)
{
    CComPtr<IEnumMediaTypes> types;
    HRESULT hr = chain.output->EnumMediaTypes(&types);
    if (!ctx.Answer(hr == S_OK && types, "output EnumMediaTypes %s", Hr(hr).c_str()))
        return;
    // Two slots are offered so that a surplus second type would show up in the count. Next answers
    // S_FALSE when it fills fewer than asked, so the verdict rests on the count and not on the
    // result code.
    AM_MEDIA_TYPE *offered[2] = {};
    ULONG fetched = 0;
    hr = types->Next(2, offered, &fetched);
    if (ctx.Answer(fetched == 1 && offered[0], "the output offers %lu types (%s)", fetched, Hr(hr).c_str()))
    {
        // A copy of the input type with empty rectangles and the image size as sample size.
        CMediaType expected(type);
        auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(expected.pbFormat);
        SetRectEmpty(&vih->rcSource);
        SetRectEmpty(&vih->rcTarget);
        expected.lSampleSize = vih->bmiHeader.biSizeImage;
        ctx.Answer(SameMediaType(*offered[0], expected),
                   "the offered type is not the input type with empty rectangles");
    }
    // Runs whether or not the check passed, and the null start values let it skip slots that were
    // not filled.
    for (AM_MEDIA_TYPE *p : offered)
        if (p)
            DeleteMediaType(p);
}

void CheckDimensions(CCampaignContext &ctx, CChain &chain, const BITMAPINFOHEADER &bmi, bool bOutput)
{
    // The zeros make a call that writes nothing fail the check, since an accepted type has a
    // positive width.
    LONG dims[4] = {0, 0, 0, 0};
    int bits[2] = {0, 0};
    chain.control->GetIODimensions(&dims[0], &dims[1], &dims[2], &dims[3]);
    chain.control->GetIOBitCount(&bits[0], &bits[1]);
    // An unconnected output has to report -1 for its dimensions and its bit count. The height is
    // compared with its sign, so a top-down image keeps its negative value.
    const LONG outW = bOutput ? bmi.biWidth : -1, outH = bOutput ? bmi.biHeight : -1;
    ctx.Answer(dims[0] == bmi.biWidth && dims[1] == bmi.biHeight && dims[2] == outW && dims[3] == outH &&
                   bits[0] == bmi.biBitCount && bits[1] == (bOutput ? bmi.biBitCount : -1),
               "GetIODimensions/GetIOBitCount %ld %ld %ld %ld / %d %d for %ldx%ld, output %s", dims[0],
               dims[1], dims[2], dims[3], bits[0], bits[1], static_cast<long>(bmi.biWidth),
               static_cast<long>(bmi.biHeight), bOutput ? "connected" : "not connected");
}

// A few frames through the connected chain, compared with the reference.
void StreamSome(CCampaignContext &ctx, CChain &chain, const AM_MEDIA_TYPE &type)
{
    const size_t cbFrame = static_cast<size_t>(FrameSizeOfType(type));
    const _ADDATTRIBUTES settings = RandomValidRecord(ctx.rng);
    chain.control->SetAddAttributes(settings);
    _ADDATTRIBUTES start{};
    // Settings are read back so that the reference starts from the values the filter reports
    // holding.
    chain.control->GetAddAttributes(&start);
    CReferenceIntegrator reference(start);
    HRESULT hr = chain.Run();
    if (!ctx.Answer(hr == S_OK, "Run with a %zu-byte frame: %s", cbFrame, Hr(hr).c_str()))
    {
        // A failed Run may have started part of the chain, so it is stopped before the caller
        // disconnects.
        chain.Stop();
        return;
    }
    reference.Start(cbFrame);
    std::vector<std::vector<BYTE>> expected;
    const int frames = static_cast<int>(ctx.rng.Range(2, 6));
    for (int k = 0; k < frames; ++k)
    {
        const std::vector<BYTE> frame = RandomFrame(ctx.rng, cbFrame);
        SamplePlan plan;
        plan.cbBuffer = cbFrame;
        plan.lActual = static_cast<LONG>(cbFrame);
        plan.pData = frame.data();
        plan.cbData = cbFrame;
        // Times are in units of 100 ns, so a frame lasts 40 ms and they join without gaps: frame 2
        // runs from 800000 to 1200000.
        plan.tStart = 400000LL * k;
        plan.tStop = plan.tStart + 400000;
        hr = chain.source->Send(plan);
        ctx.Inputs();
        ctx.Answer(hr == S_OK, "Receive of frame %d: %s", k, Hr(hr).c_str());
        std::vector<BYTE> out;
        // The reference says whether this input completes an output frame, so there may be fewer
        // expected frames than frames sent.
        if (reference.Receive(frame.data(), frame.size(), &out))
            expected.push_back(std::move(out));
    }
    // The chain is stopped before the records are taken, so the comparison works on a finished
    // list.
    chain.Stop();
    const std::vector<OutputRecord> got = chain.sink->TakeRecords();
    ctx.Answer(got.size() == expected.size(), "%zu output frames, the reference has %zu", got.size(),
               expected.size());
    // Bounded by both lists: a wrong count has already been reported, and the frames present in
    // both are still compared.
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
    {
        const bool same = got[i].data.size() == cbFrame && got[i].data == expected[i];
        // The first difference is looked up for equal sizes alone, because the search reads
        // cbFrame bytes from both buffers; any other size is shown as -1.
        ctx.Frame(same, "frame %zu of a %zu-byte type: %zu bytes, first difference at %ld", i, cbFrame,
                  got[i].data.size(),
                  got[i].data.size() == cbFrame
                      ? FirstDifference(got[i].data.data(), expected[i].data(), cbFrame)
                      : -1);
    }
}

// The graph's Disconnect releases one pin at a time, so both ends of each link are named. It also
// serves when the output was never connected.
void Disconnect(CChain &chain)
{
    IGraphBuilder *pBuilder = CWineGraph::Builder();
    pBuilder->Disconnect(chain.output);
    pBuilder->Disconnect(chain.sink->Pin());
    pBuilder->Disconnect(chain.input);
    pBuilder->Disconnect(chain.source->Pin());
}

void Run(CCampaignContext &ctx)
{
    CChain chain;
    if (!ctx.Answer(chain.Ok(), "the chain could not be built"))
        return;
    // Drawn once and kept for the whole run, because the expected answers to QueryAccept while
    // connected depend on it.
    const bool bStrictSink = ctx.rng.Chance(50);
    SinkBehaviour sink;
    sink.bStrictQueryAccept = bStrictSink;
    chain.sink->SetBehaviour(sink);
    char text[256];
    for (int i = 0; i < kTypesPerSeed; ++i)
    {
        const CGuardedMediaType type = RandomMediaType(ctx.rng, ctx.rng.Chance(20));
        const bool accepts = InputAccepts(*type.Get());
        ctx.Inputs();
        HRESULT hr = chain.input->QueryAccept(type.Get());
        ctx.Answer(hr == (accepts ? S_OK : S_FALSE), "QueryAccept %s for %s", Hr(hr).c_str(),
                   DescribeType(*type.Get(), text, sizeof(text)));
        // A partly given type is negotiated instead (the source offers none).
        const bool partial =
            type->majortype == GUID_NULL || type->subtype == GUID_NULL || type->formattype == GUID_NULL;
        // Acceptable types go on to a connection far more often than refused ones, as the later
        // checks need one; some refused types are still tried, to see that connecting fails as
        // well.
        if (partial || !ctx.rng.Chance(accepts ? 60 : 15))
            continue;

        ctx.Inputs();
        hr = chain.ConnectInput(type.Get());
        if (!accepts)
        {
            ctx.Answer(hr == VFW_E_TYPE_NOT_ACCEPTED, "a refused type connects with %s: %s", Hr(hr).c_str(),
                       DescribeType(*type.Get(), text, sizeof(text)));
            // A refused type that connected after all is undone, so that this failure does not
            // spoil the types that follow.
            if (SUCCEEDED(hr))
                Disconnect(chain);
            continue;
        }
        if (!ctx.Answer(hr == S_OK, "an acceptable type does not connect (%s): %s", Hr(hr).c_str(),
                        DescribeType(*type.Get(), text, sizeof(text))))
            continue;
        AM_MEDIA_TYPE now = {};
        if (chain.input->ConnectionMediaType(&now) == S_OK)
        {
            ctx.Answer(SameMediaType(now, *type.Get()), "the input's connection type is not the type given");
            // The structure is on the stack and just its format block was allocated, hence
            // FreeMediaType here and DeleteMediaType for the enumerated types.
            FreeMediaType(now);
        }
        // The reference points into the format block of type, which lives until the end of this
        // pass. An accepted type has such a header, so no null test is needed.
        const BITMAPINFOHEADER &bmi = *BitmapHeader(*type.Get());
        CheckDimensions(ctx, chain, bmi, false);
        CheckOffered(ctx, chain, *type.Get());

        hr = chain.ConnectOutput();
        if (ctx.Answer(hr == S_OK, "the output does not connect (%s) for %s", Hr(hr).c_str(),
                       DescribeType(*type.Get(), text, sizeof(text))))
        {
            const ALLOCATOR_PROPERTIES asked = chain.sink->Allocator()->LastRequest();
            const uint64_t frame = FrameSizeOfType(*type.Get());
            // The sign is tested before the cast, because a negative size would turn into a huge
            // unsigned number.
            ctx.Answer(asked.cBuffers == 1 && asked.cbBuffer > 0 &&
                           static_cast<uint64_t>(asked.cbBuffer) == frame,
                       "buffer request %ld x %ld for a %llu-byte frame", asked.cBuffers, asked.cbBuffer,
                       static_cast<unsigned long long>(frame));
            CheckDimensions(ctx, chain, bmi, true);
            // Another type while both sides are connected: the same header, or
            // another size that the downstream pin takes.
            for (int j = 0; j < 3; ++j)
            {
                CGuardedMediaType other =
                    j == 0 ? CGuardedMediaType(*type.Get()) : RandomMediaType(ctx.rng, false);
                // The copy has its own format block, so type is not altered. The rectangle lies
                // outside the bitmap header, whose size fields stay equal.
                if (j == 0 && ctx.rng.Chance(50))
                    reinterpret_cast<VIDEOINFOHEADER *>(other->pbFormat)->rcSource.right = 7;
                // A random type may have no bitmap header at all; it then counts as no change of
                // size.
                const BITMAPINFOHEADER *ob = BitmapHeader(*other.Get());
                const bool sizeChanges = ob && (ob->biWidth != bmi.biWidth || ob->biHeight != bmi.biHeight);
                // The input's own rules come first, then either the same header or a new size with
                // a lenient sink. With 320x240 RGB24 connected, 640x480 RGB24 is accepted by a
                // lenient sink and refused by a strict one, while 320x240 RGB8 is refused by both,
                // since its header differs but its size does not.
                const bool expected =
                    InputAccepts(*other.Get()) &&
                    (SameBitmapHeader(*other.Get(), *type.Get()) || (sizeChanges && !bStrictSink));
                ctx.Inputs();
                hr = chain.input->QueryAccept(other.Get());
                ctx.Answer(hr == (expected ? S_OK : S_FALSE),
                           "QueryAccept %s while connected (%s downstream) for %s", Hr(hr).c_str(),
                           bStrictSink ? "strict" : "lenient",
                           DescribeType(*other.Get(), text, sizeof(text)));
            }
            // Streaming uses the connected type; the queries above asked about other types without
            // changing the connection.
            if (frame <= kStreamedFrameLimit && ctx.rng.Chance(50))
                StreamSome(ctx, chain, *type.Get());
        }
        Disconnect(chain);
        // Both pins have to report S_FALSE here, which also confirms that the next type meets an
        // unconnected chain.
        ctx.Answer(chain.control->IsQUORInputPinConnected() == S_FALSE &&
                       chain.control->IsQUOROutputPinConnected() == S_FALSE,
                   "pins still connected after Disconnect");
    }
}

} // namespace

const Campaign &MediaTypeCampaign()
{
    // One object made at the first call, so callers may keep the reference. CWineGraph::Close is
    // passed along because Run makes its connections in that graph.
    static const Campaign campaign = {
        "media-types",
        "media types offered to the input pin (QueryAccept, connections in Wine's graph, then the output's "
        "offered type, buffer request and a few frames): every major type, subtype and format type of "
        "interest, format blocks null, short, exact, long and cut, random BITMAPINFOHEADER fields (huge, "
        "negative, zero, sizes around 2^31 and 2^32) and colour tables, each block ending at a no-access "
        "page",
        "the documented input rules (VIDEOINFOHEADER of at least 88 bytes, RGB24 24-bit or RGB8 8-bit with a "
        "whole gray table, BI_RGB, positive width, non-zero height, frame size within a signed 32-bit "
        "buffer size); CheckTransform's rules against the sink's answer; frames: the engine's scalar "
        "reference",
        30000,
        nullptr,
        CWineGraph::Close,
        Run,
    };
    return campaign;
}

} // namespace qxrel
