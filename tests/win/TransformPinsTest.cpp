// The transform base's two pins: identity, interfaces, connection order,
// media types, allocators, the streaming checks of the input pin, flushing,
// quality messages and seeking through the output pin.
#include <strmif.h>

#include "TransformFixture.h"

using namespace qxtest;

namespace
{

// Asks the object for riid and gives the reference straight back, so a probe leaves the count as
// it was and the release checks at the end of a test still hold.
bool HasInterface(IUnknown *pUnk, REFIID riid)
{
    IUnknown *p = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void **>(&p));
    // A success code other than S_OK still comes with a reference to drop, yet the probe answers
    // false: callers want S_OK exactly.
    if (SUCCEEDED(hr))
        p->Release();
    return hr == S_OK;
}

// One row asks the same IID of three objects. The flags say which of the filter, the input pin and
// the output pin must answer S_OK.
struct InterfaceCase
{
    const char *name;
    const IID *piid;
    bool bFilter, bInput, bOutput;
};

// Rows with three false flags matter as much as the others: they fix that the base does not expose
// those interfaces by itself. A new interface on a pin or on the filter needs its flag changed
// here.
const InterfaceCase kInterfaces[] = {
    {"IUnknown", &IID_IUnknown, true, true, true},
    {"IBaseFilter", &IID_IBaseFilter, true, false, false},
    {"IMediaFilter", &IID_IMediaFilter, true, false, false},
    {"IPersist", &IID_IPersist, true, false, false},
    {"IAMovieSetup", &IID_IAMovieSetup, true, false, false},
    {"IPin", &IID_IPin, false, true, true},
    {"IMemInputPin", &IID_IMemInputPin, false, true, false},
    {"IQualityControl", &IID_IQualityControl, false, true, true},
    {"IPinFlowControl", &IID_IPinFlowControl, false, false, true},
    {"IMediaSeeking", &IID_IMediaSeeking, false, false, true},
    {"IMediaPosition", &IID_IMediaPosition, false, false, true},
    {"IAMVideoCompression", &IID_IAMVideoCompression, false, false, false},
    {"IAsyncReader", &IID_IAsyncReader, false, false, false},
    {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, false, false, false},
    {"IReferenceClock", &IID_IReferenceClock, false, false, false},
    {"IPersistPropertyBag", &IID_IPersistPropertyBag, false, false, false},
    {"IBasicVideo", &IID_IBasicVideo, false, false, false},
    {"IVideoWindow", &IID_IVideoWindow, false, false, false},
    {"IKsPropertySet", &IID_IKsPropertySet, false, false, false},
};

// Adds nothing to TransformChain; it gives these tests a group name of their own.
class TransformPins : public TransformChain
{
};

// Each row is probed on one filter instance. Since HasInterface keeps nothing, the creation
// reference is the one left for the final release.
TEST_F(TransformPins, InterfacesOfTheFilterAndItsPins)
{
    CTestTransform *pFilter = CTestTransform::Create();
    for (const InterfaceCase &c : kInterfaces)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bFilter, HasInterface(static_cast<IBaseFilter *>(pFilter), *c.piid));
        EXPECT_EQ(c.bInput, HasInterface(pFilter->InputPin(), *c.piid));
        EXPECT_EQ(c.bOutput, HasInterface(pFilter->OutputPin(), *c.piid));
    }
    EXPECT_LAST_RELEASE(pFilter);
}

// The pins are made on demand, so the order of the checks matters: the raw pointer has to be read
// before the first GetPin call, which changes it.
TEST_F(TransformPins, PinsAreCreatedTogetherAndShareTheFilterCount)
{
    CTestTransform *pFilter = CTestTransform::Create();
    // The count is 2 while the raw input pin is still null, so GetPinCount must neither create the
    // pins nor depend on them.
    EXPECT_EQ(2, pFilter->GetPinCount());
    EXPECT_EQ(nullptr, pFilter->RawInputPin());
    // Asking for index 1, the output, makes the input pin appear as well. Index 0 is then the
    // input; 2 and -1 lie outside the range and give null.
    ASSERT_NE(nullptr, pFilter->GetPin(1));
    EXPECT_NE(nullptr, pFilter->RawInputPin()) << "the first GetPin creates both pins";
    EXPECT_EQ(static_cast<CBasePin *>(pFilter->RawInputPin()), pFilter->GetPin(0));
    EXPECT_EQ(nullptr, pFilter->GetPin(2));
    EXPECT_EQ(nullptr, pFilter->GetPin(-1));

    IBaseFilter *pBase = pFilter;
    // Baseline for the shared count. If it reads 1 here, one AddRef on the pin must make it read 2
    // through the filter and 2 through the pin, since a pin keeps its filter alive instead of
    // counting for itself.
    ULONG nFilter = RefCount(pBase);
    IPin *pPin = pFilter->OutputPin();
    pPin->AddRef();
    EXPECT_EQ(nFilter + 1, RefCount(pBase));
    EXPECT_EQ(nFilter + 1, RefCount(pPin));
    pPin->Release();
    EXPECT_LAST_RELEASE(pFilter);
}

// Each pin is found by a short id and by its full name. The comparison is exact: case matters
// ("in" fails), and so does the whole length ("Input" fails although it begins with "In").
TEST_F(TransformPins, FindPinByEitherNameExactly)
{
    CTestTransform *pFilter = CTestTransform::Create();
    struct Case
    {
        const wchar_t *id;
        HRESULT hr;
        // Index of the expected pin, or -1 when the lookup must fail.
        int nPin;
    };
    const Case cases[] = {
        {L"In", S_OK, 0},
        {L"XForm In", S_OK, 0},
        {L"Out", S_OK, 1},
        {L"XForm Out", S_OK, 1},
        {L"in", VFW_E_NOT_FOUND, -1},
        {L"XForm in", VFW_E_NOT_FOUND, -1},
        {L"Input", VFW_E_NOT_FOUND, -1},
        {L"", VFW_E_NOT_FOUND, -1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.nPin));
        ULONG nBefore = RefCount(static_cast<IBaseFilter *>(pFilter));
        // A non-null start value shows that a failed lookup writes null to the output instead of
        // leaving it untouched.
        IPin *pPin = reinterpret_cast<IPin *>(1);
        EXPECT_HR(c.hr, pFilter->FindPin(c.id, &pPin));
        if (c.nPin < 0)
        {
            EXPECT_EQ(nullptr, pPin);
            continue;
        }
        EXPECT_EQ(static_cast<IPin *>(pFilter->GetPin(c.nPin)), pPin);
        // A pin that is found comes back with one reference, which counts on the filter. It has to
        // be released here or the next row's baseline and the final release would be off.
        EXPECT_EQ(nBefore + 1, RefCount(static_cast<IBaseFilter *>(pFilter)));
        pPin->Release();
    }
    EXPECT_HR(E_POINTER, pFilter->FindPin(L"In", nullptr));
    EXPECT_LAST_RELEASE(pFilter);
}

// The two ids are not symmetrical: the input reports the short "In", while the output reports its
// full name. FindPin accepts both forms, so either id leads back to its pin.
TEST_F(TransformPins, IdsNamesAndDirections)
{
    CTestTransform *pFilter = CTestTransform::Create();
    struct Case
    {
        IPin *pPin;
        const wchar_t *id;
        const wchar_t *name;
        PIN_DIRECTION dir;
    };
    const Case cases[] = {
        {pFilter->InputPin(), L"In", L"XForm In", PINDIR_INPUT},
        {pFilter->OutputPin(), L"XForm Out", L"XForm Out", PINDIR_OUTPUT},
    };
    for (const Case &c : cases)
    {
        // QueryId allocates the string with the COM task allocator and the caller owns it, hence
        // CoTaskMemFree after the comparison.
        LPWSTR id = nullptr;
        ASSERT_HR(S_OK, c.pPin->QueryId(&id));
        EXPECT_STREQ(c.id, id);
        CoTaskMemFree(id);
        EXPECT_HR(E_POINTER, c.pPin->QueryId(nullptr));
        PIN_INFO info;
        ASSERT_HR(S_OK, c.pPin->QueryPinInfo(&info));
        EXPECT_STREQ(c.name, info.achName);
        EXPECT_EQ(c.dir, info.dir);
        EXPECT_EQ(static_cast<IBaseFilter *>(pFilter), info.pFilter);
        // QueryPinInfo hands out a counted filter pointer. Without this release the last-release
        // check after the loop would fail.
        info.pFilter->Release();
        PIN_DIRECTION dir;
        EXPECT_HR(S_OK, c.pPin->QueryDirection(&dir));
        EXPECT_EQ(c.dir, dir);
        ULONG n = 0;
        EXPECT_HR(E_NOTIMPL, c.pPin->QueryInternalConnections(nullptr, &n));
    }
    EXPECT_LAST_RELEASE(pFilter);
}

// The output's types come from the input connection, so the test walks the same calls before and
// after ConnectInput.
TEST_F(TransformPins, OutputWaitsForTheInput)
{
    Create();
    // Unconnected input: the output offers nothing, accepts nothing, connects to nothing.
    IEnumMediaTypes *pEnum = nullptr;
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE *pmt = nullptr;
    // Starts at 7 so that the later check for 0 proves Next wrote the count even though it fetched
    // nothing.
    ULONG cFetched = 7;
    EXPECT_HR(S_FALSE, pEnum->Next(1, &pmt, &cFetched));
    EXPECT_EQ(0u, cFetched);
    EXPECT_HR(S_OK, pEnum->Reset());
    // An empty list stays empty after Reset, and skipping one entry runs past its end, hence
    // S_FALSE.
    EXPECT_HR(S_FALSE, pEnum->Skip(1));
    pEnum->Release();
    EXPECT_HR(S_FALSE, m_pFilter->OutputPin()->QueryAccept(&m_sourceOptions.types[0]));
    // Both forms of Connect, without a type and with a type that would suit later, fail with
    // E_UNEXPECTED. The missing input is reported ahead of a verdict on the type.
    EXPECT_HR(E_UNEXPECTED, m_pFilter->OutputPin()->Connect(m_pSink->Pin(), nullptr));
    EXPECT_HR(E_UNEXPECTED, m_pFilter->OutputPin()->Connect(m_pSink->Pin(), &m_sourceOptions.types[0]));
    EXPECT_FALSE(m_pFilter->RawOutputPin()->IsConnected());

    // The input pin proposes no types at all.
    ASSERT_HR(S_OK, m_pFilter->InputPin()->EnumMediaTypes(&pEnum));
    EXPECT_HR(S_FALSE, pEnum->Next(1, &pmt, &cFetched));
    pEnum->Release();

    ConnectInput();
    ASSERT_HR(S_OK, m_pFilter->OutputPin()->EnumMediaTypes(&pEnum));
    // The first offer is now the type the input was connected with. Next allocates it, so the test
    // deletes it.
    ASSERT_HR(S_OK, pEnum->Next(1, &pmt, &cFetched));
    EXPECT_TRUE(MediaTypesEqual(m_sourceOptions.types[0], *pmt));
    DeleteMediaType(pmt);
    pEnum->Release();
    ConnectOutput();
}

// Each candidate differs from the plain 32 by 16 RGB24 type in one respect, so a wrong answer
// points at the property that caused it.
TEST_F(TransformPins, InputAcceptsWhatTheFilterAccepts)
{
    Create();
    m_pFilter->refusedSubtypes = {MEDIASUBTYPE_RGB565};
    CMediaType rgb24 = MakeRgb24(32, 16);
    CMediaType loose = rgb24;
    // Changes the fixed-size flag, the compression flag and the sample size together. They sit
    // outside the format block, and the type is still accepted.
    loose.bFixedSizeSamples = FALSE;
    loose.bTemporalCompression = TRUE;
    loose.lSampleSize = 1;
    CMediaType refused = rgb24;
    refused.subtype = MEDIASUBTYPE_RGB565;
    CMediaType noFormat = rgb24;
    noFormat.formattype = FORMAT_None;
    CMediaType otherSize = MakeRgb24(64, 16);

    struct Case
    {
        const char *name;
        const CMediaType *pmt;
        // Expected answers for two passes over the same rows: before any connection, and with both
        // pins connected.
        HRESULT hrUnconnected, hrOutputConnected;
    };
    const Case cases[] = {
        {"RGB24", &rgb24, S_OK, S_OK},
        {"sample flags do not matter", &loose, S_OK, S_OK},
        {"refused subtype", &refused, S_FALSE, S_FALSE},
        {"FORMAT_None", &noFormat, S_FALSE, S_FALSE},
        // With the output connected the filter's CheckTransform has its say.
        {"another size", &otherSize, S_OK, S_FALSE},
    };
    // First pass: with nothing connected, the filter's own check of the input type decides, so the
    // 64 by 16 type passes.
    for (const Case &c : cases)
        EXPECT_HR(c.hrUnconnected, m_pFilter->InputPin()->QueryAccept(c.pmt)) << c.name;
    ConnectInput();
    ConnectOutput();
    // Second pass: the output is fixed at 32 by 16, so an input type must also transform into
    // that. Of the five rows the 64 by 16 one alone changes, from S_OK to S_FALSE.
    for (const Case &c : cases)
        EXPECT_HR(c.hrOutputConnected, m_pFilter->InputPin()->QueryAccept(c.pmt)) << c.name;
    EXPECT_HR(E_POINTER, m_pFilter->InputPin()->QueryAccept(nullptr));
}

// The steps build on each other: the failing attempts must leave the input unconnected and the
// filter stopped, or the good connection further down could not be made.
TEST_F(TransformPins, InputConnectionRulesOfTheBase)
{
    Create();
    IPin *pInput = m_pFilter->InputPin();
    IPin *pPeer = reinterpret_cast<IPin *>(1);
    EXPECT_HR(VFW_E_NOT_CONNECTED, pInput->ConnectedTo(&pPeer));
    EXPECT_EQ(nullptr, pPeer);
    AM_MEDIA_TYPE mt;
    // Filled with 0xCC so that the GUID_NULL and null format checks prove the failing call cleared
    // the structure. A caller may then free it without touching a stray pointer.
    memset(&mt, 0xCC, sizeof(mt));
    EXPECT_HR(VFW_E_NOT_CONNECTED, pInput->ConnectionMediaType(&mt));
    EXPECT_EQ(GUID_NULL, mt.majortype);
    EXPECT_EQ(nullptr, mt.pbFormat);

    // Refused type, then a connection while paused.
    CMediaType refused = m_sourceOptions.types[0];
    refused.formattype = FORMAT_None;
    // The refusal of the input pin comes back through the source's Connect as the result of the
    // explicit type.
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, m_pSource->Pin()->Connect(pInput, &refused));
    // A filter without connections can pause. The type offered next is a good one, so the failure
    // can come from the state alone; the filter is stopped again before the real connection.
    ASSERT_HR(S_OK, m_pFilter->Pause());
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pSource->Pin()->Connect(pInput, &m_sourceOptions.types[0]));
    ASSERT_HR(S_OK, m_pFilter->Stop());

    // The connection type is the requested type exactly.
    CMediaType requested = m_sourceOptions.types[0];
    // These two fields differ from the source's own type and should survive the connection: 12345
    // and FALSE come back below. They are compared one by one, so the result does not rest on what
    // MediaTypesEqual covers.
    requested.lSampleSize = 12345;
    requested.bFixedSizeSamples = FALSE;
    ASSERT_HR(S_OK, m_pSource->Pin()->Connect(pInput, &requested));
    ASSERT_HR(S_OK, pInput->ConnectionMediaType(&mt));
    EXPECT_TRUE(MediaTypesEqual(requested, mt));
    EXPECT_EQ(12345u, mt.lSampleSize);
    EXPECT_FALSE(mt.bFixedSizeSamples);
    // ConnectionMediaType returned a copy whose format block belongs to the caller.
    FreeMediaType(mt);
    ASSERT_HR(S_OK, pInput->ConnectedTo(&pPeer));
    EXPECT_EQ(m_pSource->Pin(), pPeer);
    pPeer->Release();
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pSource->Pin()->Connect(pInput, &requested));
    // Calls the input pin directly, so its own check is tested whatever the source pin answered in
    // the line above.
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, pInput->ReceiveConnection(m_pSource->Pin(), &requested));
}

// The input stays connected for the whole table and each row connects the output to a fresh sink.
// The output takes a type with the input's header, even if the sample size differs, and refuses a
// different header.
TEST_F(TransformPins, OutputConnectionTypes)
{
    Create();
    ConnectInput();
    const CMediaType &input = m_sourceOptions.types[0];
    CMediaType sameHeader = input;
    // Same format block as the input, but 999 as the sample size. That number tells this type from
    // the filter's own when a row compares the result.
    sameHeader.lSampleSize = 999;
    CMediaType otherHeader = MakeRgb24(64, 16);
    CMediaType wildcard;
    // Partial types: only the major type is set. Video fits the input type and is completed from
    // it; audio fits nothing the pins can offer.
    CMediaType wildVideo(&MEDIATYPE_Video);
    CMediaType wildAudio(&MEDIATYPE_Audio);

    struct Case
    {
        const char *name;
        const CMediaType *pRequested;
        std::vector<CMediaType> sinkOffers;
        HRESULT hr;
        // Null when the connection must fail; otherwise the type both pins should end up with.
        const CMediaType *pExpected;
    };
    // The two failures have different codes: a fully given type that is refused yields
    // VFW_E_TYPE_NOT_ACCEPTED, while a search that runs out of candidates yields
    // VFW_E_NO_ACCEPTABLE_TYPES. In the last row the sink offers a 64 by 16 type, which is passed
    // over, then the one with 999, which wins over the filter's own type.
    const Case cases[] = {
        {"exact input type", &input, {}, S_OK, &input},
        {"same header, other sample size", &sameHeader, {}, S_OK, &sameHeader},
        {"other header", &otherHeader, {}, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"no type: ours", nullptr, {}, S_OK, &input},
        {"wildcard: ours", &wildcard, {}, S_OK, &input},
        {"video wildcard", &wildVideo, {}, S_OK, &input},
        {"wildcard matching nothing", &wildAudio, {}, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
        {"the receiver's types first", nullptr, {otherHeader, sameHeader}, S_OK, &sameHeader},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        SinkOptions options;
        options.offered = c.sinkOffers;
        CTestSink *pSink = CTestSink::Create(options);
        EXPECT_HR(c.hr, m_pFilter->OutputPin()->Connect(pSink->Pin(), c.pRequested));
        AM_MEDIA_TYPE mt;
        if (c.pExpected)
        {
            ASSERT_HR(S_OK, m_pFilter->OutputPin()->ConnectionMediaType(&mt));
            EXPECT_TRUE(MediaTypesEqual(*c.pExpected, mt));
            // Separates the input type from the one with 999: their headers are equal, so the
            // sample size shows which was used.
            EXPECT_EQ(c.pExpected->lSampleSize, mt.lSampleSize);
            FreeMediaType(mt);
            EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
            // A second Disconnect finds nothing to undo and says S_FALSE, a success code that
            // SUCCEEDED would not tell from the first.
            EXPECT_HR(S_FALSE, m_pFilter->OutputPin()->Disconnect());
            // The peer keeps its end until it is disconnected itself.
            IPin *pPeer = nullptr;
            ASSERT_HR(S_OK, pSink->Pin()->ConnectedTo(&pPeer));
            EXPECT_EQ(m_pFilter->OutputPin(), pPeer);
            pPeer->Release();
            // The test plays the graph's part and disconnects each end itself. The sink must let
            // go of the output pin before it can be released for the last time.
            EXPECT_HR(S_OK, pSink->Pin()->Disconnect());
        }
        else
        {
            // A failed Connect must leave no half-made connection behind, or the next row would
            // find the output taken.
            EXPECT_HR(VFW_E_NOT_CONNECTED, m_pFilter->OutputPin()->ConnectionMediaType(&mt));
        }
        EXPECT_LAST_RELEASE(pSink);
    }
}

// One input pin pointer serves both halves. The first half runs unconnected; the second connects
// the input and then tries three kinds of sink on the output.
TEST_F(TransformPins, AllocatorsOnBothSides)
{
    // The input pin: the runtime's allocator on request, or what it is told.
    Create();
    IMemInputPin *pMemInput = nullptr;
    ASSERT_HR(S_OK,
              m_pFilter->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pMemInput)));
    ALLOCATOR_PROPERTIES props;
    EXPECT_HR(E_NOTIMPL, pMemInput->GetAllocatorRequirements(&props));
    IMemAllocator *pFresh = nullptr;
    ASSERT_HR(S_OK, pMemInput->GetAllocator(&pFresh));
    ASSERT_HR(S_OK, pFresh->GetProperties(&props));
    // Zero buffers of zero bytes show that the allocator is new: the pin has not set any
    // properties on it.
    EXPECT_EQ(0, props.cBuffers);
    EXPECT_EQ(0, props.cbBuffer);
    EXPECT_HR(E_POINTER, pMemInput->NotifyAllocator(nullptr, FALSE));
    IMemAllocator *pOther = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void **>(&pOther)));
    // Once an allocator is announced, GetAllocator must return that very object in place of a new
    // one.
    ASSERT_HR(S_OK, pMemInput->NotifyAllocator(pOther, TRUE));
    IMemAllocator *pGot = nullptr;
    ASSERT_HR(S_OK, pMemInput->GetAllocator(&pGot));
    EXPECT_EQ(pOther, pGot);
    // Each allocator pointer obtained above carries a reference of its own, including the second
    // one to the same object.
    pGot->Release();
    pOther->Release();
    pFresh->Release();
    // Receive can block only through a downstream pin that can.
    EXPECT_HR(S_FALSE, pMemInput->ReceiveCanBlock());

    // The output pin: downstream requirements with alignment 0, or no
    // downstream allocator at all.
    ConnectInput();
    struct Case
    {
        const char *name;
        SinkOptions::Allocator allocator;
        bool bRequirements;
    };
    const Case cases[] = {
        {"downstream allocator, alignment 0 required", SinkOptions::Allocator::Default, true},
        {"no downstream allocator", SinkOptions::Allocator::None, false},
        {"no downstream allocator, alignment 0 required", SinkOptions::Allocator::None, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        SinkOptions options;
        options.allocator = c.allocator;
        options.bRequirements = c.bRequirements;
        // In structure order: 3 buffers, 100 bytes, alignment 0, prefix 0.
        options.requirements = {3, 100, 0, 0};
        CTestSink *pSink = CTestSink::Create(options);
        ASSERT_HR(S_OK, m_pFilter->OutputPin()->Connect(pSink->Pin(), nullptr));
        IMemAllocator *pAllocator = m_pFilter->RawOutputPin()->Allocator();
        ASSERT_NE(nullptr, pAllocator);
        ASSERT_HR(S_OK, pAllocator->GetProperties(&props));
        // The required alignment 0 has to be raised to 1 before the properties are set.
        EXPECT_EQ(1, props.cbAlign);
        EXPECT_EQ(0, props.cbPrefix);
        // A 32 by 16 frame at 3 bytes per pixel takes 1536 bytes, so the 100 bytes a sink asks for
        // are raised to the frame size.
        EXPECT_EQ(static_cast<long>(FrameSizeOf(m_sourceOptions.types[0])), props.cbBuffer);
        // The sink's wish for 3 buffers is honoured even when it supplies no allocator itself;
        // without requirements one buffer is enough.
        EXPECT_EQ(c.bRequirements ? 3 : 1, props.cBuffers);
        EXPECT_HR(S_OK, pMemInput->ReceiveCanBlock()) << "the sink renders, so it may block";
        // Both ends are released before the next row, because each pin refuses a second
        // connection.
        EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
        EXPECT_HR(S_OK, pSink->Pin()->Disconnect());
        EXPECT_LAST_RELEASE(pSink);
    }
    pMemInput->Release();
}

// Unlike a plain Disconnect of the output pin, which leaves the peer's end in place, losing the
// input also disconnects the sink. The width and height are cleared with it.
TEST_F(TransformPins, BreakingTheInputBreaksTheOutputAtBothEnds)
{
    Build();
    // Read before the break so that the 0 below is a real change.
    EXPECT_EQ(32, m_pFilter->Width());
    EXPECT_HR(S_OK, m_pFilter->InputPin()->Disconnect());
    EXPECT_FALSE(m_pFilter->RawOutputPin()->IsConnected());
    IPin *pPeer = nullptr;
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pSink->Pin()->ConnectedTo(&pPeer));
    EXPECT_EQ(0, m_pFilter->Width());
    EXPECT_EQ(0, m_pFilter->Height());
    EXPECT_EQ(24u, m_pFilter->BitCount()) << "the other members keep their values";
    // The source still holds its own end, since the filter's Disconnect on the input acts on one
    // pin.
    m_pSource->Pin()->Disconnect();
}

// Follows one sample through stopped, streaming, flushing and output-less states. The transform
// call count is the witness: a sample turned away by a check must not raise it.
TEST_F(TransformPins, InputStreamingChecksComeBeforeTheFilter)
{
    Build();
    IMemInputPin *pMemInput = nullptr;
    ASSERT_HR(S_OK,
              m_pFilter->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pMemInput)));
    // Large enough for one frame: 32 * 16 * 3 = 1536 bytes.
    CSamplePool pool(32 * 16 * 3);
    IMediaSample *pSample = pool.Get();

    EXPECT_HR(VFW_E_WRONG_STATE, pMemInput->Receive(pSample)) << "stopped";
    // The filter is still stopped, so E_POINTER here means the null test comes before the state
    // test.
    EXPECT_HR(E_POINTER, pMemInput->Receive(nullptr));
    PauseAll();
    EXPECT_HR(S_OK, pMemInput->Receive(pSample));
    EXPECT_HR(S_OK, m_pFilter->InputPin()->BeginFlush());
    // S_FALSE tells the upstream filter to stop sending without treating it as an error. Neither
    // the sample nor the end of stream travels on, which the sink's zero count confirms below.
    EXPECT_HR(S_FALSE, pMemInput->Receive(pSample)) << "flushing";
    EXPECT_HR(S_FALSE, m_pFilter->InputPin()->EndOfStream()) << "flushing";
    EXPECT_HR(S_OK, m_pFilter->InputPin()->EndFlush());
    // The flush itself is passed on, once for each call.
    EXPECT_EQ(1u, m_pSink->BeginFlushCount());
    EXPECT_EQ(1u, m_pSink->EndFlushCount());
    EXPECT_EQ(0u, m_pSink->EndOfStreamCount());
    long nProcessed = 0;
    // The same sample twice is enough, since the count of processed entries is what matters.
    IMediaSample *samples[2] = {pSample, pSample};
    EXPECT_HR(S_OK, pMemInput->ReceiveMultiple(samples, 2, &nProcessed));
    EXPECT_EQ(2, nProcessed);
    // One from the first Receive and two from ReceiveMultiple. The calls made while stopped or
    // flushing added none.
    EXPECT_EQ(3, m_pFilter->nTransformCalls);

    // Output unconnected: refused before any state test, flushing refused too.
    m_pSink->Stop();
    m_pFilter->Stop();
    EXPECT_HR(S_OK, m_pFilter->OutputPin()->Disconnect());
    m_pSink->Pin()->Disconnect();
    // With just the input connected the filter pauses, so the refusals below cannot be blamed on a
    // stopped state.
    ASSERT_HR(S_OK, m_pFilter->Pause());
    EXPECT_HR(VFW_E_NOT_CONNECTED, pMemInput->Receive(pSample));
    EXPECT_HR(VFW_E_NOT_CONNECTED, pMemInput->ReceiveMultiple(samples, 2, &nProcessed));
    // It held 2 from the earlier call, so the failing call must have written the 0.
    EXPECT_EQ(0, nProcessed);
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pFilter->InputPin()->BeginFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pFilter->InputPin()->EndFlush());
    EXPECT_HR(VFW_E_NOT_CONNECTED, m_pFilter->InputPin()->EndOfStream());
    EXPECT_EQ(3, m_pFilter->nTransformCalls);

    // An output pin receives no stream events.
    EXPECT_HR(E_UNEXPECTED, m_pFilter->OutputPin()->EndOfStream());
    EXPECT_HR(E_UNEXPECTED, m_pFilter->OutputPin()->BeginFlush());
    EXPECT_HR(E_UNEXPECTED, m_pFilter->OutputPin()->EndFlush());
    m_pFilter->Stop();
    pSample->Release();
    pMemInput->Release();
}

// A refused type is fatal for the running stream: later samples and the end of stream fail too,
// even if their own type is fine. The error is reported to the graph once, and a Stop clears it.
TEST_F(TransformPins, RefusedSampleTypeStopsTheStreamUntilTheNextStop)
{
    Build();
    m_pFilter->refusedSubtypes = {MEDIASUBTYPE_RGB565};
    PauseAll();
    SampleDesc refused = FrameSample(0);
    // A copy of the connection type with another subtype, so the subtype alone causes the refusal.
    refused.pAttachedType = std::make_shared<CMediaType>(m_sourceOptions.types[0]);
    refused.pAttachedType->subtype = MEDIASUBTYPE_RGB565;
    SampleDesc accepted = FrameSample(1);
    accepted.pAttachedType = std::make_shared<CMediaType>(m_sourceOptions.types[0]);

    EXPECT_HR(S_OK, m_pSource->Send(accepted));
    // The sender and the graph see different codes: Send returns VFW_E_INVALIDMEDIATYPE, while the
    // abort event carries VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_HR(VFW_E_INVALIDMEDIATYPE, m_pSource->Send(refused));
    EXPECT_EQ(1u, m_pGraph->CountEvents(EC_ERRORABORT));
    // An assertion, because back() on an empty list is undefined.
    ASSERT_FALSE(m_pGraph->Events().empty());
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, m_pGraph->Events().back().nParam1);
    // This sample has no attached type, so it fails on the remembered error and not on a new type
    // check.
    EXPECT_HR(VFW_E_RUNTIME_ERROR, m_pSource->Send(FrameSample(2)));
    EXPECT_HR(VFW_E_RUNTIME_ERROR, m_pSource->SendEndOfStream());
    EXPECT_EQ(0u, m_pSink->EndOfStreamCount());
    EXPECT_EQ(1u, m_pGraph->CountEvents(EC_ERRORABORT));
    // Only the accepted sample was transformed.
    EXPECT_EQ(1, m_pFilter->nTransformCalls);
    // The accepted attached type changed neither the connection nor the geometry.
    EXPECT_EQ(32, m_pFilter->Width());

    StopAll();
    PauseAll();
    EXPECT_HR(S_OK, m_pSource->Send(FrameSample(3)));
    // The first accepted sample plus the one sent after the restart.
    EXPECT_EQ(2u, m_pSink->SampleCount());
}

} // namespace
