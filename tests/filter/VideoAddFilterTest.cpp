// The Video Add filter as an object: its interfaces, aggregation, the media
// types it accepts, its pages and title, and its start values.
#include "FilterTestSupport.h"

#include "QXVAddGuids.h"
#include "TestMediaTypes.h"

namespace qxfilter
{
namespace
{

TEST(VideoAddFilter, InterfacesOfTheFilter)
{
    {
        // The inner block makes the pointers release the filter before the objects are counted
        // after it.
        CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
        ASSERT_TRUE(filter);
        // The rows marked false matter as much as the others: a host that finds an interface such
        // as IMediaSeeking will start to use it, so gaining one changes behaviour.
        struct Row
        {
            const IID *iid;
            bool present;
        } rows[] = {
            {&IID_IUnknown, true},
            {&IID_IBaseFilter, true},
            {&IID_IMediaFilter, true},
            {&IID_IPersist, true},
            {&IID_IPersistStream, true},
            {&IID_ISpecifyPropertyPages, true},
            {&IID_IDispatch, true},
            {&IID_IQXVAdd, true},
            {&IID_IQXVAddDisp, true},
            {&IID_IQXFilterTitle, true},
            {&IID_IQXProcessorControl, true},
            {&IID_IAMovieSetup, true},
            {&IID_IMediaSeeking, false},
            {&IID_IMediaPosition, false},
            {&IID_IPin, false},
            {&IID_IQualityControl, false},
            {&IID_IAMFilterMiscFlags, false},
            {&IID_IReferenceClock, false},
            {&IID_IPersistPropertyBag, false},
            {&IID_IBasicVideo, false},
            {&IID_IVideoWindow, false},
            {&IID_IKsPropertySet, false},
        };
        // COM promises the same pointer for IUnknown whichever interface is asked, and makes that
        // promise for IUnknown alone. This pointer is therefore the identity the rows are compared
        // with.
        CComPtr<IUnknown> identity;
        ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
        for (const Row &row : rows)
        {
            CComPtr<IUnknown> p;
            const HRESULT hr = filter->QueryInterface(*row.iid, reinterpret_cast<void **>(&p));
            EXPECT_EQ(hr, row.present ? S_OK : E_NOINTERFACE);
            if (!p)
                continue;
            CComPtr<IUnknown> back;
            ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&back)), S_OK);
            EXPECT_EQ(back.Get(), identity.Get()) << "one object behind every interface";
        }
        // IDispatch is the dual interface of IQXVAddDisp.
        CComPtr<IDispatch> disp;
        CComPtr<IQXVAddDisp> dual;
        filter->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&disp));
        filter->QueryInterface(IID_IQXVAddDisp, reinterpret_cast<void **>(&dual));
        // The addresses are compared as void pointers, so the check is that both queries gave the
        // very same interface, not two on one object.
        EXPECT_EQ(static_cast<void *>(disp.Get()), static_cast<void *>(dual.Get()));
        EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    }
    ExpectNoObjectsLeft();
}

// An outer object that counts its references.
class Outer : public IUnknown
{
  public:
    // Refuses whatever it is asked, and counts the calls. A query that reaches this object can
    // thus be told from one the filter answered itself.
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        ++queries;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Counts down without deleting, because the test keeps the object on the stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // Starts at 1 for the reference held by the test itself.
    ULONG refs = 1;
    int queries = 0;
};

TEST(VideoAddFilter, AggregatedInterfacesDelegateToTheOuterObject)
{
    {
        Outer outer;
        HRESULT hr = S_OK;
        CUnknown *inner = CVideoAddFilter::CreateInstance(&outer, &hr);
        ASSERT_NE(inner, nullptr);
        // The non-delegating methods count the filter's own lifetime, so the outer count stays at
        // 1. This reference is what keeps the filter alive until the end of the block.
        inner->NonDelegatingAddRef();
        EXPECT_EQ(outer.refs, 1u);
        IQXVAdd *control = nullptr;
        // The interface handed out delegates its reference counting to the outer object, which
        // raises that count from 1 to 2.
        ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IQXVAdd, reinterpret_cast<void **>(&control)), S_OK);
        EXPECT_EQ(outer.refs, 2u) << "the interface's reference is the outer object's";
        IUnknown *asked = nullptr;
        // The filter does have IBaseFilter, so E_NOINTERFACE proves that the query went to the
        // outer object.
        EXPECT_EQ(control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&asked)), E_NOINTERFACE);
        EXPECT_EQ(outer.queries, 1);
        control->Release();
        EXPECT_EQ(outer.refs, 1u);
        // The interface has to be released first, as this call drops the last inner reference and
        // destroys the filter.
        EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
    }
    ExpectNoObjectsLeft();
}

TEST(VideoAddFilter, StartsWithTheDefaultsAndSavesThemWhenDestroyed)
{
    // A new filter reads its start values from this key, so the key must be gone before the filter
    // is created. The same object removes what the filter writes on its way out.
    SettingsKeyScope key;
    {
        CComPtr<IQXVAdd> filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
        _ADDATTRIBUTES a{};
        ASSERT_EQ(filter->GetAddAttributes(&a), S_OK);
        EXPECT_TRUE(SameRecord(a, qx::DefaultAddAttributes()));
        EXPECT_EQ(filter->GetAddAttributes(nullptr), E_POINTER);
    }
    // The block above has just destroyed the filter, and that is what created the key opened here.
    // One registry value is expected for each of the 15 fields.
    CRegistryKey saved;
    ASSERT_EQ(saved.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ), ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyA(saved.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    EXPECT_EQ(values, 15u);
    ExpectNoObjectsLeft();
}

TEST(VideoAddFilter, StoredValuesOutOfRangeAreBroughtIntoRange)
{
    SettingsKeyScope key;
    _ADDATTRIBUTES stored = qx::DefaultAddAttributes();
    stored.nFrames = 40;
    stored.nFactors[2] = 250;
    stored.nFactors[3] = -9;
    stored.nCurFrame = 30;
    // The values must be in the registry before the filter is created, since it reads them while
    // starting.
    SaveSettingsToRegistry(stored);
    {
        CComPtr<IQXVAdd> filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
        _ADDATTRIBUTES a{};
        filter->GetAddAttributes(&a);
        // The fields are repaired in different ways. A frame count of 40 is dropped in favour of
        // 2, not cut to 10, while the factors 250 and -9 are clamped to 100 and 0. The current
        // frame 30 becomes 1, which is the frame count less one.
        EXPECT_EQ(a.nFrames, 2);
        EXPECT_EQ(a.nFactors[2], 100);
        EXPECT_EQ(a.nFactors[3], 0);
        EXPECT_EQ(a.nCurFrame, 1);
    }
    ExpectNoObjectsLeft();
}

TEST(VideoAddFilter, AcceptsRgb24AndGrayRgb8Only)
{
    std::vector<RGBQUAD> oneColour = qxtest::GrayRamp(256);
    // One entry whose red differs from its green and blue is enough for the whole table to count
    // as colour.
    oneColour[77].rgbRed = 200;
    // The size rows work on padded rows. RGB24 that is 26800 wide takes 80400 bytes a row, and
    // 26800 rows make 2,154,720,000 bytes, above 2^31 - 1. One pixel of RGB24 is padded to 4
    // bytes, so 536870912 rows reach exactly 2^31 and are refused, while one row fewer gives 2^31
    // - 4 and is accepted. The sign of the height does not count towards the size.
    struct Row
    {
        const char *what;
        // A colour count of 0 means the full 256 entries for 8 bits. That is why a block holding
        // 255 entries is refused as too short, while the same 0 with 256 entries is accepted. A
        // count of 300 is more than 8 bits can address.
        qxtest::VideoTypeDesc type;
        bool accepted;
        GUID major = MEDIATYPE_Video;
        GUID format = FORMAT_VideoInfo;
    } rows[] = {
        {"RGB24", {}, true},
        {"RGB24 top-down, odd width", {MEDIASUBTYPE_RGB24, 321, -240}, true},
        {"RGB24 with BI_BITFIELDS", {MEDIASUBTYPE_RGB24, 320, 240, 24, BI_BITFIELDS}, false},
        {"RGB24 subtype, 32 bits", {MEDIASUBTYPE_RGB24, 320, 240, 32}, false},
        {"RGB565", {MEDIASUBTYPE_RGB565, 320, 240, 16}, false},
        {"RGB555", {MEDIASUBTYPE_RGB555, 320, 240, 16}, false},
        {"RGB32", {MEDIASUBTYPE_RGB32, 320, 240, 32}, false},
        {"ARGB32", {MEDIASUBTYPE_ARGB32, 320, 240, 32}, false},
        {"YUY2", {MEDIASUBTYPE_YUY2, 320, 240, 16}, false},
        {"RGB8, 256 gray entries", {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 0, qxtest::GrayRamp(256)}, true},
        {"RGB8, 16 gray entries", {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 16, qxtest::GrayRamp(16)}, true},
        {"RGB8, one colour entry", {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 0, oneColour}, false},
        {"RGB8, table past the block",
         {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 0, qxtest::GrayRamp(255)},
         false},
        {"RGB8, 300 entries", {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 300, qxtest::GrayRamp(300)}, false},
        {"RGB8 without a table", {MEDIASUBTYPE_RGB8, 320, 240, 8, BI_RGB, 0}, false},
        {"short format block", {MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB, 0, {}, -1}, false},
        {"width 0", {MEDIASUBTYPE_RGB24, 0, 240}, false},
        {"negative width", {MEDIASUBTYPE_RGB24, -320, 240}, false},
        {"height 0", {MEDIASUBTYPE_RGB24, 320, 0}, false},
        {"frame beyond 32 bits", {MEDIASUBTYPE_RGB24, 100000, 100000}, false},
        // Buffer sizes and data lengths are signed 32-bit: frames up to 2^31 - 1 bytes.
        {"RGB24 26800x26800, 2.15 GB", {MEDIASUBTYPE_RGB24, 26800, 26800}, false},
        {"RGB24 1 wide, 2^31 bytes", {MEDIASUBTYPE_RGB24, 1, 536870912}, false},
        {"RGB24 1 wide, top-down, 2^31 bytes", {MEDIASUBTYPE_RGB24, 1, -536870912}, false},
        {"RGB24 1 wide, 2^31 - 4 bytes", {MEDIASUBTYPE_RGB24, 1, 536870911}, true},
        {"RGB8 4 wide, 2^31 bytes",
         {MEDIASUBTYPE_RGB8, 4, 536870912, 8, BI_RGB, 0, qxtest::GrayRamp(256)},
         false},
        {"RGB8 4 wide, 2^31 - 4 bytes",
         {MEDIASUBTYPE_RGB8, 4, 536870911, 8, BI_RGB, 0, qxtest::GrayRamp(256)},
         true},
        {"audio", {}, false, MEDIATYPE_Audio},
        {"no format", {}, false, MEDIATYPE_Video, FORMAT_None},
        {"VideoInfo2", {}, false, MEDIATYPE_Video, FORMAT_VideoInfo2},
    };
    {
        CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
        CComPtr<IPin> input;
        ASSERT_EQ(filter->FindPin(L"In", &input), S_OK);
        for (Row &row : rows)
        {
            SCOPED_TRACE(row.what);
            CMediaType mt = qxtest::MakeVideoType(row.type);
            // The GUIDs are replaced after the type is built, so the format block stays a valid
            // one and a refusal can come from the GUID alone.
            mt.majortype = row.major;
            mt.formattype = row.format;
            // A type that is not accepted gives S_FALSE, which SUCCEEDED treats as success;
            // callers have to compare with S_OK.
            EXPECT_EQ(input->QueryAccept(&mt), row.accepted ? S_OK : S_FALSE);
        }
        // A null format block.
        CMediaType bare = qxtest::MakeRgb24(320, 240);
        bare.ResetFormatBuffer();
        // The type still claims a VIDEOINFOHEADER while its block is missing, so the filter must
        // check the pointer before reading through it.
        bare.formattype = FORMAT_VideoInfo;
        EXPECT_EQ(input->QueryAccept(&bare), S_FALSE);
    }
    ExpectNoObjectsLeft();
}

TEST(VideoAddFilter, ReportsNothingConnectedBeforeAConnection)
{
    {
        CComPtr<IQXVAdd> filter = CreateFilter<IQXVAdd>(IID_IQXVAdd);
        CComPtr<IQXVAddDisp> disp;
        filter->QueryInterface(IID_IQXVAddDisp, reinterpret_cast<void **>(&disp));
        // The pins do not exist yet: the dispatch properties say so.
        VARIANT_BOOL connected = 7;
        // S_FALSE comes without a value: the 7, which is neither of the two VARIANT_BOOL values,
        // must still be there.
        EXPECT_EQ(disp->get_IsQUORInputPinConnected(&connected), S_FALSE);
        EXPECT_EQ(connected, 7);
        EXPECT_EQ(filter->IsQUORInputPinConnected(), S_FALSE);
        EXPECT_EQ(filter->IsQUOROutputPinConnected(), S_FALSE);

        // The zeros make sure that each -1 was written by the call.
        LONG dims[4] = {0, 0, 0, 0};
        EXPECT_EQ(filter->GetIODimensions(&dims[0], &dims[1], &dims[2], &dims[3]), S_OK);
        for (LONG d : dims)
            EXPECT_EQ(d, -1);
        int bits[2] = {0, 0};
        // A caller may leave out a count it does not want; the other is still filled in.
        EXPECT_EQ(filter->GetIOBitCount(&bits[0], nullptr), S_OK);
        EXPECT_EQ(bits[0], -1);

        CComPtr<IBaseFilter> base;
        filter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&base));
        CComPtr<IPin> pin;
        base->FindPin(L"XForm Out", &pin); // creates both pins
        // With the pins created, the same property gives S_OK and a real answer. The bit count
        // stays at -1, because existing pins are still not connected ones.
        EXPECT_EQ(disp->get_IsQUORInputPinConnected(&connected), S_OK);
        EXPECT_EQ(connected, VARIANT_FALSE);
        LONG value = 0;
        EXPECT_EQ(disp->get_OutBits(&value), S_OK);
        EXPECT_EQ(value, -1);
    }
    ExpectNoObjectsLeft();
}

TEST(VideoAddFilter, NamesItsTwoPagesAndItsTitle)
{
    {
        CComPtr<ISpecifyPropertyPages> filter =
            CreateFilter<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
        CAUUID pages = {};
        EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);
        ASSERT_EQ(filter->GetPages(&pages), S_OK);
        // A fatal check, because the lines below index both elements. The filter allocates the
        // array with the COM task allocator, and the caller has to free it.
        ASSERT_EQ(pages.cElems, 2u);
        EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_QXVAddSettingsPage));
        EXPECT_TRUE(IsEqualGUID(pages.pElems[1], CLSID_QXAboutPage));
        CoTaskMemFree(pages.pElems);

        CComPtr<IQXFilterTitle> title;
        filter->QueryInterface(IID_IQXFilterTitle, reinterpret_cast<void **>(&title));
        BSTR first = nullptr, second = nullptr;
        ASSERT_EQ(title->GetFilterTitle(&first), S_OK);
        ASSERT_EQ(title->GetFilterTitle(&second), S_OK);
        // Each call must return a string of its own. If both returned the same one, the two
        // SysFreeString calls below would free it twice.
        EXPECT_NE(first, second);
        EXPECT_STREQ(first, L"QUOR Video Add Filter");
        EXPECT_EQ(SysStringLen(second), 21u);
        SysFreeString(first);
        SysFreeString(second);
        EXPECT_EQ(title->GetFilterTitle(nullptr), E_POINTER);

        CComPtr<IPersist> persist;
        filter->QueryInterface(IID_IPersist, reinterpret_cast<void **>(&persist));
        CLSID clsid = GUID_NULL;
        // This class id is what a saved graph stores to create the filter again, so it must be the
        // registered one.
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, CLSID_QXVAdd));
    }
    ExpectNoObjectsLeft();
}

} // namespace
} // namespace qxfilter
