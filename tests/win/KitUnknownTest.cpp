// The kit's COM layer and filter base: aggregation, object and lock counts,
// locks and events, media-type helpers, enumerators and the IBaseFilter
// operations every filter inherits.
#include <TestGraph.h>
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>
#include <TestTransform.h>
#include <Worker.h>

#include "TestChecks.h"

using namespace qxtest;

namespace
{

// An outer object that counts the calls its inner object delegates to it.
class COuter : public IUnknown
{
  public:
    // Answers IUnknown with itself, which makes it the identity of the whole aggregate, and passes
    // other requests inward. m_pInner must be the inner object's own IUnknown, the one returned at
    // creation; an interface that delegates would call back here without end.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        ++m_cQueries;
        if (riid == IID_IUnknown)
        {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // Anything else is the inner object's business.
        return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    // Reaching zero deletes nothing, because the object lives on the test's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    // The initial 1 stands for the test itself, so a count of 1 means that nobody else holds a
    // reference.
    ULONG m_cRef = 1;
    int m_cQueries = 0;
    // Held without a reference; the test owns the inner object and releases it at the end.
    IUnknown *m_pInner = nullptr;
};

// Adds nothing to its base: the tests here create and release their own objects.
class KitCom : public KitObjectsTest
{
};

TEST_F(KitCom, AggregatedFilterDelegatesToItsOuterObject)
{
    COuter outer;
    // A non-null start value shows that the failed call clears the output pointer.
    IUnknown *pInner = reinterpret_cast<IUnknown *>(1);
    // An aggregated object must first be asked for IUnknown, since the outer object needs the
    // inner one's own unknown to control its lifetime.
    EXPECT_HR(E_NOINTERFACE,
              CTestTransform::CreateInstance(&outer, IID_IBaseFilter, reinterpret_cast<void **>(&pInner)));
    EXPECT_EQ(nullptr, pInner);

    ASSERT_HR(S_OK, CTestTransform::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&pInner)));
    outer.m_pInner = pInner;
    EXPECT_NE(static_cast<IUnknown *>(&outer), pInner);
    EXPECT_EQ(1u, outer.m_cRef) << "the outer count is untouched";
    EXPECT_EQ(1u, RefCount(pInner));

    IBaseFilter *pFilter = nullptr;
    // The query goes to the inner unknown, but the interface it returns counts on the outer
    // object: the outer count goes from 1 to 2 while the inner one stays at 1.
    ASSERT_HR(S_OK, pInner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&pFilter)));
    EXPECT_EQ(2u, outer.m_cRef) << "interfaces count on the outer object";
    EXPECT_EQ(1u, RefCount(pInner));
    IUnknown *pUnk = nullptr;
    // Read before the query so that exactly one delegated call can be checked.
    int cQueries = outer.m_cQueries;
    ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk)));
    EXPECT_EQ(static_cast<IUnknown *>(&outer), pUnk);
    EXPECT_EQ(cQueries + 1, outer.m_cQueries);
    pUnk->Release();
    // Pins count on the filter, hence on the outer object too.
    IPin *pPin = nullptr;
    ASSERT_HR(S_OK, pFilter->FindPin(L"In", &pPin));
    // One reference each for the test, the filter interface and the pin.
    EXPECT_EQ(3u, outer.m_cRef);
    pPin->Release();
    pFilter->Release();
    EXPECT_EQ(1u, outer.m_cRef);
    // The outer count is back at 1, so nothing uses the filter any more and this last inner
    // reference destroys it.
    EXPECT_EQ(0u, pInner->Release());
}

TEST_F(KitCom, ObjectAndServerLockCountsDecideUnloading)
{
    // Other objects may already exist, so the counts below are compared with this starting value.
    LONG nBefore = CBaseObject::ObjectsActive();
    EXPECT_TRUE(CModuleCounts::CanUnload() == (nBefore == 0));
    CTestTransform *pFilter = CTestTransform::Create();
    EXPECT_EQ(nBefore + 1, CBaseObject::ObjectsActive());
    // Asking for one pin creates both, so the count rises by two, to three above the start with
    // the filter.
    pFilter->GetPin(0);
    EXPECT_EQ(nBefore + 3, CBaseObject::ObjectsActive()) << "each pin is an object";
    EXPECT_FALSE(CModuleCounts::CanUnload());
    // The pins go with their filter, which brings the count back to its starting value.
    EXPECT_LAST_RELEASE(pFilter);
    EXPECT_EQ(nBefore, CBaseObject::ObjectsActive());

    // Locks nest: two calls with TRUE need two with FALSE before the server is unlocked.
    CModuleCounts::LockServer(TRUE);
    CModuleCounts::LockServer(TRUE);
    EXPECT_EQ(2, CModuleCounts::ServerLocks());
    EXPECT_FALSE(CModuleCounts::CanUnload());
    CModuleCounts::LockServer(FALSE);
    CModuleCounts::LockServer(FALSE);
    EXPECT_EQ(0, CModuleCounts::ServerLocks());
}

TEST_F(KitCom, CritSecIsRecursiveAndExclusive)
{
    CCritSec cs;
    // The same thread may enter twice without deadlock, but must leave as many times before
    // another thread gets in.
    cs.Lock();
    cs.Lock();
    CWorker other;
    // The worker takes the lock and drops it on return, so its finishing shows that the lock was
    // free.
    other.Start([&] {
        CAutoLock lock(&cs);
        return S_OK;
    });
    EXPECT_FALSE(other.Wait(50)) << "another thread waits while it is held";
    cs.Unlock();
    EXPECT_FALSE(other.Wait(50)) << "still held once";
    cs.Unlock();
    EXPECT_TRUE(other.Wait(2000));
    EXPECT_HR(S_OK, other.Result());
}

TEST_F(KitCom, EventsResetManuallyOrByAWait)
{
    // TRUE asks for a manual-reset event; the default resets itself once a wait has succeeded.
    CAMEvent manual(TRUE), automatic;
    ASSERT_TRUE(manual.IsValid());
    EXPECT_FALSE(manual.Check());
    manual.Set();
    EXPECT_TRUE(manual.Check());
    EXPECT_TRUE(manual.Check()) << "stays signalled";
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
    automatic.Set();
    // Check counts as a wait even though it does not block, so a successful one uses up the
    // automatic event's signal.
    EXPECT_TRUE(automatic.Check());
    EXPECT_FALSE(automatic.Check()) << "a wait consumed it";
}

TEST_F(KitCom, MediaTypeHelpers)
{
    CMediaType a = MakeRgb24(32, 16);
    // A deep copy: its own format block, a reference on pUnk.
    CTestSink *pToken = CTestSink::Create();
    // Any COM object would do as pUnk; a sink is used so that its reference count can be watched.
    a.pUnk = static_cast<IBaseFilter *>(pToken);
    a.pUnk->AddRef();
    AM_MEDIA_TYPE copy;
    ASSERT_HR(S_OK, CopyMediaType(&copy, &a));
    EXPECT_NE(a.pbFormat, copy.pbFormat);
    EXPECT_TRUE(MediaTypesEqual(a, copy));
    // One reference from Create, one held by a and one by the copy.
    EXPECT_EQ(3u, RefCount(static_cast<IBaseFilter *>(pToken)));
    // Drops the copy's reference and clears its pointers, so the freed structure does not point at
    // memory it no longer owns.
    FreeMediaType(copy);
    EXPECT_EQ(nullptr, copy.pbFormat);
    EXPECT_EQ(nullptr, copy.pUnk);
    EXPECT_EQ(2u, RefCount(static_cast<IBaseFilter *>(pToken)));
    AM_MEDIA_TYPE *pCreated = CreateMediaType(&a);
    ASSERT_NE(nullptr, pCreated);
    EXPECT_TRUE(MediaTypesEqual(a, *pCreated));
    // CreateMediaType allocates the structure as well as its contents, so it is paired with
    // DeleteMediaType and not with FreeMediaType. A null pointer is accepted too.
    DeleteMediaType(pCreated);
    DeleteMediaType(nullptr);
    a.pUnk->Release();
    // The type is copied again below, and each copy would take a reference through a pointer left
    // behind here.
    a.pUnk = nullptr;
    EXPECT_LAST_RELEASE(pToken);

    // Each case gets its own copy with one field changed; the copies have their own format blocks,
    // so a stays as it was.
    auto changed = [&](auto change) {
        CMediaType b = a;
        change(b);
        return b;
    };
    struct Case
    {
        const char *name;
        CMediaType b;
        bool bEqual;
    };
    // Equality covers the major type, subtype, format type and format block, but not the sample
    // size. Byte 60 lies inside the 88-byte VIDEOINFOHEADER, so flipping one bit there must be
    // noticed.
    const Case cases[] = {
        {"copy", changed([](CMediaType &) {}), true},
        {"sample size does not count", changed([](CMediaType &b) { b.lSampleSize = 7; }), true},
        {"major type", changed([](CMediaType &b) { b.majortype = MEDIATYPE_Audio; }), false},
        {"subtype", changed([](CMediaType &b) { b.subtype = MEDIASUBTYPE_RGB32; }), false},
        {"format type", changed([](CMediaType &b) { b.formattype = FORMAT_VideoInfo2; }), false},
        {"format size", changed([](CMediaType &b) { b.cbFormat -= 1; }), false},
        {"format bytes", changed([](CMediaType &b) { b.pbFormat[60] ^= 1; }), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bEqual, MediaTypesEqual(a, c.b)) << c.name;

    // Partial types match on what they give.
    CMediaType any, video(&MEDIATYPE_Video), audio(&MEDIATYPE_Audio);
    CMediaType videoRgb24(&MEDIATYPE_Video);
    videoRgb24.SetSubtype(&MEDIASUBTYPE_RGB24);
    // The subtype is left open, but the format block describes a 64-pixel width where a has 32, so
    // the types must not match.
    CMediaType otherBlock = MakeRgb24(64, 16);
    otherBlock.subtype = GUID_NULL;
    const struct
    {
        const CMediaType *pPartial;
        bool bMatch;
    } partial[] = {{&any, true}, {&video, true}, {&audio, false}, {&videoRgb24, true}, {&otherBlock, false}};
    // The full type is the object and the partial one the argument: fields the partial type leaves
    // empty match anything.
    for (const auto &p : partial)
        EXPECT_EQ(p.bMatch, a.MatchesPartial(p.pPartial));
    EXPECT_TRUE(video.IsPartiallySpecified());
    EXPECT_FALSE(a.IsPartiallySpecified());

    // Returns the block if it holds at least the given number of bytes. This one is exactly a
    // VIDEOINFOHEADER long, so that size passes and one byte more gives null.
    EXPECT_EQ(a.pbFormat, FormatBlockAtLeast(&a, sizeof(VIDEOINFOHEADER)));
    EXPECT_EQ(nullptr, FormatBlockAtLeast(&a, sizeof(VIDEOINFOHEADER) + 1));
    EXPECT_EQ(nullptr, FormatBlockAtLeast(&any, 1));
    EXPECT_EQ(nullptr, FormatBlockAtLeast(nullptr, 0));
}

TEST_F(KitCom, EnumPinsFollowsTheFilter)
{
    CTestTransform *pFilter = CTestTransform::Create();
    IBaseFilter *pBase = pFilter;
    EXPECT_HR(E_POINTER, pBase->EnumPins(nullptr));
    ULONG nBefore = RefCount(pBase);
    IEnumPins *pEnum = nullptr;
    ASSERT_HR(S_OK, pBase->EnumPins(&pEnum));
    EXPECT_EQ(nBefore + 1, RefCount(pBase)) << "the enumerator holds the filter";

    IPin *pins[3] = {};
    ULONG cFetched = 0;
    // Asking for more than one item requires a count pointer, because a short result could not be
    // reported otherwise; for a single item it may be null.
    EXPECT_HR(E_INVALIDARG, pEnum->Next(2, pins, nullptr));
    ASSERT_HR(S_OK, pEnum->Next(1, pins, nullptr));
    EXPECT_EQ(pFilter->InputPin(), pins[0]);
    pins[0]->Release();
    IEnumPins *pClone = nullptr;
    // Taken after the input pin has been returned, so the clone stands at the output pin.
    ASSERT_HR(S_OK, pEnum->Clone(&pClone));
    // Two pins are asked for and one is left: S_FALSE, a count of 1, and a reference that the
    // caller must still release.
    ASSERT_HR(S_FALSE, pEnum->Next(2, pins, &cFetched));
    EXPECT_EQ(1u, cFetched);
    EXPECT_EQ(pFilter->OutputPin(), pins[0]);
    pins[0]->Release();
    EXPECT_HR(S_FALSE, pEnum->Next(1, pins, &cFetched));
    EXPECT_EQ(0u, cFetched);
    // The clone kept its position.
    ASSERT_HR(S_OK, pClone->Next(1, pins, &cFetched));
    EXPECT_EQ(pFilter->OutputPin(), pins[0]);
    pins[0]->Release();
    EXPECT_HR(S_OK, pEnum->Reset());
    // Skipping exactly to the end succeeds; moving one step further does not.
    EXPECT_HR(S_OK, pEnum->Skip(2));
    EXPECT_HR(S_FALSE, pEnum->Skip(1));
    EXPECT_HR(S_OK, pEnum->Reset());
    EXPECT_HR(S_FALSE, pEnum->Skip(3));
    pClone->Release();
    pEnum->Release();
    // With both enumerators gone, their references on the filter must be gone too.
    EXPECT_EQ(nBefore, RefCount(pBase));
    EXPECT_LAST_RELEASE(pFilter);
}

TEST_F(KitCom, EnumMediaTypesOverGetMediaType)
{
    SourceOptions options;
    options.types = {MakeRgb24(8, 8), MakeGray8(8, 8), MakeRgb24(16, 16)};
    CTestSource *pSource = CTestSource::Create(options);
    IEnumMediaTypes *pEnum = nullptr;
    ASSERT_HR(S_OK, pSource->Pin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE *types[4] = {};
    ULONG cFetched = 0;
    EXPECT_HR(E_INVALIDARG, pEnum->Next(2, types, nullptr));
    // The enumerator and the clone made next both start at the second type.
    ASSERT_HR(S_OK, pEnum->Skip(1));
    IEnumMediaTypes *pClone = nullptr;
    ASSERT_HR(S_OK, pEnum->Clone(&pClone));
    // Four slots for the two types that remain, so the call returns S_FALSE and a count of 2.
    ASSERT_HR(S_FALSE, pEnum->Next(4, types, &cFetched));
    ASSERT_EQ(2u, cFetched);
    EXPECT_TRUE(MediaTypesEqual(options.types[1], *types[0]));
    EXPECT_TRUE(MediaTypesEqual(options.types[2], *types[1]));
    // Each returned type is a separate allocation owned by the caller.
    DeleteMediaType(types[0]);
    DeleteMediaType(types[1]);
    ASSERT_HR(S_OK, pClone->Next(1, types, &cFetched));
    EXPECT_TRUE(MediaTypesEqual(options.types[1], *types[0]));
    DeleteMediaType(types[0]);
    // The clone has one type left, so a skip of five runs past the end.
    EXPECT_HR(S_FALSE, pClone->Skip(5));
    pClone->Release();
    pEnum->Release();
    EXPECT_HR(E_POINTER, pSource->Pin()->EnumMediaTypes(nullptr));
    EXPECT_LAST_RELEASE(pSource);
}

TEST_F(KitCom, FilterBaseOperations)
{
    CTestTransform *pFilter = CTestTransform::Create();
    CLSID clsid = GUID_NULL;
    EXPECT_HR(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TestTransform, clsid);
    EXPECT_HR(E_POINTER, pFilter->GetClassID(nullptr));
    FILTER_STATE state;
    EXPECT_HR(E_POINTER, pFilter->GetState(0, nullptr));
    EXPECT_HR(S_OK, pFilter->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    LPWSTR pVendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_HR(E_NOTIMPL, pFilter->QueryVendorInfo(&pVendor));
    EXPECT_HR(S_FALSE, pFilter->Register()) << "no setup data";
    EXPECT_HR(E_NOTIMPL, pFilter->NotifyEvent(EC_COMPLETE, 0, 0)) << "no graph to tell";

    // The clock and stream time.
    REFERENCE_TIME t = 0;
    EXPECT_HR(VFW_E_NO_CLOCK, pFilter->StreamTime(t));
    IReferenceClock *pClock = nullptr;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     reinterpret_cast<void **>(&pClock)));
    // The system clock may have other users, so its count is compared with this value and not with
    // a fixed number.
    ULONG nClock = RefCount(pClock);
    EXPECT_HR(S_OK, pFilter->SetSyncSource(pClock));
    EXPECT_EQ(nClock + 1, RefCount(pClock));
    IReferenceClock *pGot = nullptr;
    EXPECT_HR(S_OK, pFilter->GetSyncSource(&pGot));
    EXPECT_EQ(pClock, pGot);
    pGot->Release();
    REFERENCE_TIME now = 0;
    pClock->GetTime(&now);
    // Reference time counts units of 100 ns, so 10000000 is one second. Stream time is the clock
    // time less the start time, about -10000000 just after this call.
    ASSERT_HR(S_OK, pFilter->Run(now + 10000000));
    EXPECT_HR(S_OK, pFilter->StreamTime(t));
    EXPECT_LT(t, 0) << "a second before the start time";
    EXPECT_HR(S_OK, pFilter->Stop());
    // Setting a null clock must give back the reference taken above.
    EXPECT_HR(S_OK, pFilter->SetSyncSource(nullptr));
    EXPECT_EQ(nClock, RefCount(pClock));
    pClock->Release();

    // The graph, its name and its event sink.
    CTestGraph *pGraph = CTestGraph::Create();
    ASSERT_HR(S_OK, pGraph->AddFilter(pFilter, L"a name"));
    FILTER_INFO info;
    // Read after the filter has joined, so the one extra reference below comes from
    // QueryFilterInfo, and the caller has to release it.
    ULONG nGraph = RefCount(static_cast<IGraphBuilder *>(pGraph));
    ASSERT_HR(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"a name", info.achName);
    EXPECT_EQ(pGraph->AsFilterGraph(), info.pGraph);
    EXPECT_EQ(nGraph + 1, RefCount(static_cast<IGraphBuilder *>(pGraph)));
    info.pGraph->Release();
    EXPECT_HR(E_POINTER, pFilter->QueryFilterInfo(nullptr));
    // The second parameter is passed as 0, yet the graph records the filter's own IBaseFilter
    // pointer: the filter fills in itself as the sender.
    EXPECT_HR(S_OK, pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0));
    ASSERT_EQ(1u, pGraph->Events().size());
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(pFilter)), pGraph->Events()[0].nParam2);
    // The graph goes before the filter. Its last release shows that the filter holds no reference
    // on it, and the filter must afterwards report no graph and an empty name.
    EXPECT_LAST_RELEASE(pGraph);
    EXPECT_HR(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_STREQ(L"", info.achName);
    EXPECT_LAST_RELEASE(pFilter);
}

} // namespace
