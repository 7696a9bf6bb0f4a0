// Connection logic of the kit's pins, between the test source (an output pin
// on CBaseOutputPin) and the test sink (an input pin on CBaseInputPin).
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>

#include "TestChecks.h"

using namespace qxtest;

namespace
{

// Checks how a source's output pin and a sink's input pin agree on a connection: refused
// arguments, pin direction, filter state, media type and allocator. Each test calls Make to create
// the two filters, tries the connection calls and reads the outcome back from the pins. The
// filters are raw pointers shared through the fixture, so ReleaseAll must run before Make is
// called again, as the table-driven tests do after each case. TearDown runs it once more for
// whatever the last Make left behind.
class KitConnection : public KitObjectsTest
{
  protected:
    void Make(SourceOptions sourceOptions = {}, const SinkOptions &sinkOptions = {})
    {
        // An empty type list becomes RGB24 followed by 8-bit gray, so m_types[0] exists and is the
        // type the source offers first.
        if (sourceOptions.types.empty())
            sourceOptions.types = {MakeRgb24(8, 8), MakeGray8(8, 8)};
        m_types = sourceOptions.types;
        m_pSource = CTestSource::Create(sourceOptions);
        m_pSink = CTestSink::Create(sinkOptions);
    }
    // Stops, disconnects and releases both filters.
    void ReleaseAll()
    {
        // TearDown calls this again after the table-driven tests have released their filters, so
        // the guard depends on m_pSource being null once EXPECT_LAST_RELEASE has run.
        if (!m_pSource)
            return;
        // Stopping comes first because a pin of an active filter refuses Disconnect with
        // VFW_E_NOT_STOPPED. Both ends are then disconnected, since a reference still held on a
        // peer would make the last-release checks fail.
        m_pSource->Stop();
        m_pSink->Stop();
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
    bool Connected(IPin *pPin)
    {
        // Starts as null so that the release below is skipped when there is no peer. ConnectedTo
        // adds a reference for the caller, and keeping it would upset the counts checked in
        // ReleaseAll.
        IPin *pPeer = nullptr;
        HRESULT hr = pPin->ConnectedTo(&pPeer);
        if (pPeer)
            pPeer->Release();
        return hr == S_OK;
    }

    std::vector<CMediaType> m_types;
    CTestSource *m_pSource = nullptr;
    CTestSink *m_pSink = nullptr;
};

TEST_F(KitConnection, NullPointersAreRefused)
{
    Make();
    IPin *pOut = m_pSource->Pin();
    IPin *pIn = m_pSink->Pin();
    // Each call has a single null argument and is otherwise valid, so E_POINTER can be traced to
    // that argument.
    EXPECT_HR(E_POINTER, pOut->Connect(nullptr, &m_types[0]));
    EXPECT_HR(E_POINTER, pIn->ReceiveConnection(nullptr, &m_types[0]));
    EXPECT_HR(E_POINTER, pIn->ReceiveConnection(pOut, nullptr));
    EXPECT_HR(E_POINTER, pIn->ConnectedTo(nullptr));
    EXPECT_HR(E_POINTER, pIn->ConnectionMediaType(nullptr));
    EXPECT_HR(E_POINTER, pIn->QueryPinInfo(nullptr));
    EXPECT_HR(E_POINTER, pIn->QueryDirection(nullptr));
    EXPECT_HR(E_POINTER, pIn->QueryAccept(nullptr));
    EXPECT_HR(E_POINTER, pIn->EnumMediaTypes(nullptr));
}

TEST_F(KitConnection, PinsOfTheSameDirectionDoNotConnect)
{
    Make();
    // A second source supplies the second output pin. It is not held by the fixture, so the test
    // releases it, and that last release also shows that the refused attempt left no reference
    // behind.
    CTestSource *pOther = CTestSource::Create({});
    EXPECT_HR(VFW_E_INVALID_DIRECTION, m_pSource->Pin()->Connect(pOther->Pin(), &m_types[0]));
    EXPECT_FALSE(Connected(m_pSource->Pin()));
    EXPECT_LAST_RELEASE(pOther);
}

TEST_F(KitConnection, ConnectionsChangeOnlyWhileStopped)
{
    Make();
    // First the sink alone is active, then the source alone: either one is enough to refuse the
    // connection.
    ASSERT_HR(S_OK, m_pSink->Pause());
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pSource->Pin()->Connect(m_pSink->Pin(), &m_types[0]))
        << "the receiver is paused";
    ASSERT_HR(S_OK, m_pSink->Stop());
    ASSERT_HR(S_OK, m_pSource->Pause());
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pSource->Pin()->Connect(m_pSink->Pin(), &m_types[0]));
    ASSERT_HR(S_OK, m_pSource->Stop());
    ASSERT_HR(S_OK, m_pSource->Pin()->Connect(m_pSink->Pin(), &m_types[0]));
    ASSERT_HR(S_OK, m_pSource->Pause());
    EXPECT_HR(VFW_E_NOT_STOPPED, m_pSource->Pin()->Disconnect());
    EXPECT_TRUE(Connected(m_pSource->Pin()));
    ASSERT_HR(S_OK, m_pSource->Stop());
    // The first call breaks the connection; the second finds none and answers S_FALSE, which is
    // still a success code.
    EXPECT_HR(S_OK, m_pSource->Pin()->Disconnect());
    EXPECT_HR(S_FALSE, m_pSource->Pin()->Disconnect());
}

TEST_F(KitConnection, TypeAgreement)
{
    // rgb32 is rgb24 with another subtype, a type the source does not list. A connection that ends
    // with it must have got it from the request or from the sink's list.
    CMediaType rgb24 = MakeRgb24(8, 8), gray8 = MakeGray8(8, 8), rgb32 = MakeRgb24(8, 8);
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    CMediaType anyVideo(&MEDIATYPE_Video), anyAudio(&MEDIATYPE_Audio);
    // Gives a major type and a subtype but no format, so the pin has to search for a full type
    // that fits; gray8, the source's second type, does.
    CMediaType anyRgb8(&MEDIATYPE_Video);
    anyRgb8.subtype = MEDIASUBTYPE_RGB8;

    struct Case
    {
        const char *name;
        // Null searches all types, a partial type narrows the search, and a full type is tried
        // alone.
        const CMediaType *pRequested;
        std::vector<CMediaType> sinkOffers;
        bool bSinkFailsEnum;
        // An empty list means that the sink takes whatever it is asked.
        std::vector<CMediaType> sinkAccepts;
        HRESULT hr;
        // Null marks a connection that must fail.
        const CMediaType *pExpected;
    };
    // In the third row the sink lists rgb32 but takes gray8: rgb32 is refused, then the source's
    // rgb24, and its gray8 is agreed. In the fourth row the listing fails, so rgb32 is not found
    // and the source's first type wins.
    const Case cases[] = {
        {"no type: our first", nullptr, {}, false, {}, S_OK, &rgb24},
        {"no type: the receiver's first", nullptr, {rgb32, gray8}, false, {}, S_OK, &rgb32},
        {"receiver lists nothing it takes", nullptr, {rgb32}, false, {gray8}, S_OK, &gray8},
        {"receiver cannot list its types", nullptr, {rgb32}, true, {}, S_OK, &rgb24},
        {"partial type", &anyRgb8, {}, false, {}, S_OK, &gray8},
        {"partial type of the right major type", &anyVideo, {}, false, {gray8}, S_OK, &gray8},
        {"partial type matching nothing", &anyAudio, {}, false, {}, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
        {"nothing acceptable", nullptr, {}, false, {rgb32}, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
        {"full type refused", &gray8, {}, false, {rgb24}, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
        {"full type taken as it is", &rgb32, {}, false, {}, S_OK, &rgb32},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        SinkOptions sinkOptions;
        sinkOptions.offered = c.sinkOffers;
        sinkOptions.bFailEnumMediaTypes = c.bSinkFailsEnum;
        sinkOptions.accepted = c.sinkAccepts;
        Make({}, sinkOptions);
        EXPECT_HR(c.hr, m_pSource->Pin()->Connect(m_pSink->Pin(), c.pRequested));
        AM_MEDIA_TYPE mt;
        if (c.pExpected)
        {
            // Both ends must report the agreed type. Each call fills mt with a copy whose format
            // block belongs to the caller, so it is freed before mt is used again.
            ASSERT_HR(S_OK, m_pSink->Pin()->ConnectionMediaType(&mt));
            EXPECT_TRUE(MediaTypesEqual(*c.pExpected, mt));
            FreeMediaType(mt);
            ASSERT_HR(S_OK, m_pSource->Pin()->ConnectionMediaType(&mt));
            EXPECT_TRUE(MediaTypesEqual(*c.pExpected, mt));
            FreeMediaType(mt);
        }
        else
        {
            EXPECT_FALSE(Connected(m_pSource->Pin()));
            EXPECT_FALSE(Connected(m_pSink->Pin()));
        }
        ReleaseAll();
    }
}

TEST_F(KitConnection, AnAllocatorThatCannotBeAgreedFailsTheConnection)
{
    SourceOptions sourceOptions;
    // This step fails after the sink has accepted the type, so both pins have a half-made
    // connection to undo.
    sourceOptions.hrDecideBufferSize = E_OUTOFMEMORY;
    Make(sourceOptions);
    EXPECT_HR(E_OUTOFMEMORY, m_pSource->Pin()->Connect(m_pSink->Pin(), &m_types[0]));
    EXPECT_FALSE(Connected(m_pSource->Pin()));
    EXPECT_FALSE(Connected(m_pSink->Pin())) << "the peer is disconnected again";
    // Searching the types reports the same reason, not "no acceptable types".
    EXPECT_HR(E_OUTOFMEMORY, m_pSource->Pin()->Connect(m_pSink->Pin(), nullptr));
    EXPECT_FALSE(Connected(m_pSink->Pin()));
}

TEST_F(KitConnection, AllocatorRequirementsAndFallback)
{
    struct Case
    {
        const char *name;
        SinkOptions::Allocator allocator;
        bool bRequirements;
        bool bSinkAllocator;
    };
    const Case cases[] = {
        {"the receiver's allocator", SinkOptions::Allocator::Recording, false, true},
        {"alignment 0 becomes 1", SinkOptions::Allocator::Recording, true, true},
        {"no allocator downstream, alignment 0", SinkOptions::Allocator::None, true, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        SinkOptions sinkOptions;
        sinkOptions.allocator = c.allocator;
        sinkOptions.bRequirements = c.bRequirements;
        // Four buffers, with size, alignment and prefix all zero. An alignment of 0 has to be
        // raised to 1, which is read back below as cbAlign.
        sinkOptions.requirements = {4, 0, 0, 0};
        Make({}, sinkOptions);
        ASSERT_HR(S_OK, m_pSource->Pin()->Connect(m_pSink->Pin(), &m_types[0]));
        ASSERT_HR(S_OK, m_pSource->Pause());
        ASSERT_HR(S_OK, m_pSink->Pause());
        // A delivered sample shows that the agreed allocator really works, also in the last row,
        // where the sink has none to give.
        EXPECT_HR(S_OK, m_pSource->Send(FrameSample(0)));
        EXPECT_EQ(1u, m_pSink->SampleCount());
        if (c.bSinkAllocator)
        {
            EXPECT_EQ(1u, m_pSink->RecordingAllocator()->Requests().size());
            ALLOCATOR_PROPERTIES props;
            ASSERT_HR(S_OK, m_pSink->RecordingAllocator()->GetProperties(&props));
            EXPECT_EQ(1, props.cbAlign);
        }
        ReleaseAll();
    }
}

} // namespace
