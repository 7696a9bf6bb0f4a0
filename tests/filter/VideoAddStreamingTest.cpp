// The Video Add filter streaming in Wine's filter graph manager: test source
// -> filter -> capture sink. Every output frame is compared byte for byte
// with the engine's scalar reference run on the frames sent.
#include "FilterTestSupport.h"

#include <functional>
#include <random>

#include "FilterReference.h"
#include "FrameMemory.h"
#include "RuntimeChain.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

namespace qxfilter
{
namespace
{

struct FormatRow
{
    const char *what;
    CMediaType type;
};

// The rows differ in stride and direction. 33 RGB24 pixels take 99 bytes, padded to 100, so that
// frame has 1700 bytes; 32 pixels take 96 and need no padding; 35 gray pixels take 35, padded to
// 36. A negative height means top-down rows.
std::vector<FormatRow> Formats()
{
    return {
        {"RGB24 33x17, row padding", qxtest::MakeRgb24(33, 17)},
        {"RGB24 32x16 top-down", qxtest::MakeRgb24(32, -16)},
        {"gray RGB8 35x9", qxtest::MakeGray8(35, 9)},
    };
}

struct ModeRow
{
    const char *what;
    _ADDATTRIBUTES settings;
};

// Each mode starts from the defaults or from another mode and changes only what it needs. The
// batch has three different factors, so applying them to the wrong frames would change the output
// bytes.
std::vector<ModeRow> Modes()
{
    _ADDATTRIBUTES batch = qx::DefaultAddAttributes();
    batch.nFrames = 3;
    batch.nFactors[0] = 100;
    batch.nFactors[1] = 50;
    batch.nFactors[2] = 25;
    _ADDATTRIBUTES sliding = qx::DefaultAddAttributes();
    sliding.nFrames = 4;
    sliding.bPreserveFrameRate = 1;
    sliding.bAverage = 1;
    sliding.nFactors[2] = 70;
    // Keeps the batch's count and factors, so only bEnable separates this mode from the first one.
    _ADDATTRIBUTES off = batch;
    off.bEnable = 0;
    return {{"batch of 3", batch}, {"sliding window of 4, averaged", sliding}, {"effect off", off}};
}

class Streaming : public testing::Test
{
  protected:
    void TearDown() override
    {
        // Switches simulated allocation failures off here as well, because a failed ASSERT leaves
        // the test body early and could otherwise carry the setting into the next test.
        qx::SetAllocationFailureAfter(-1);
        ExpectNoObjectsLeft();
    }
    // Built with the fixture and destroyed after TearDown, so the key is deleted before the test
    // body creates a filter and again once its objects have been counted.
    SettingsKeyScope key;
};

// Runs the three formats against the three modes, nine streams in all, each with a new filter,
// graph and reference so that no engine state passes from one to the next.
TEST_F(Streaming, EveryOutputFrameEqualsTheReference)
{
    for (const FormatRow &format : Formats())
    {
        for (const ModeRow &mode : Modes())
        {
            SCOPED_TRACE(testing::Message() << format.what << ", " << mode.what);
            CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
            CComPtr<IQXVAdd> control;
            control.QueryFrom(filter.Get(), IID_IQXVAdd);
            // The settings go in before the graph runs, and the reference starts with the same
            // record, so both begin from the same state.
            ASSERT_EQ(control->SetAddAttributes(mode.settings), S_OK);
            {
                qxtest::CRuntimeChain graph(format.type, filter);
                ASSERT_EQ(graph.connected, S_OK);
                ASSERT_EQ(graph.Run(), S_OK);

                const size_t frameSize = qxtest::FrameSizeOf(format.type);
                Reference reference(frameSize);
                reference.Start(mode.settings);
                std::mt19937 rng(7);
                for (int k = 0; k < 10; ++k)
                {
                    const Bytes frame = RandomFrame(rng, frameSize);
                    qxtest::SampleDesc sample = qxtest::FrameSample(k);
                    sample.data = frame;
                    // Only the first sample is marked as a discontinuity; a mark on a later one
                    // would tell the filter that the stream had been broken.
                    sample.bDiscontinuity = k == 0;
                    ASSERT_EQ(graph.source->Send(sample), S_OK);
                    reference.Send(k, frame);
                }
                // Read without waiting, so the test also relies on the outputs having reached the
                // sink by the time the last Send returns.
                const std::vector<qxtest::ReceivedSample> received = graph.sink->Samples();
                // Has to be an ASSERT: the loop below uses one index for both lists and would run
                // past the shorter one.
                ASSERT_EQ(received.size(), reference.outputs.size());
                for (size_t i = 0; i < received.size(); ++i)
                {
                    SCOPED_TRACE(i);
                    const int k = reference.outputs[i].first;
                    // Times are in units of 100 ns, so a frame lasts 40 ms. An output carries the
                    // times of the input that completed it: for input 2 that is 800000 to 1200000.
                    EXPECT_EQ(received[i].tStart, 400000LL * k);
                    EXPECT_EQ(received[i].tStop, 400000LL * (k + 1));
                    EXPECT_EQ(received[i].nActual, static_cast<LONG>(frameSize));
                    // The captured data may be longer than a frame, and only the first frameSize
                    // bytes are compared. A shorter capture must stop the test here, since
                    // std::equal would read beyond its end.
                    ASSERT_GE(received[i].data.size(), frameSize);
                    EXPECT_TRUE(std::equal(reference.outputs[i].second.begin(),
                                           reference.outputs[i].second.end(), received[i].data.begin()));
                }
            }
        }
    }
}

// Compares not only the bytes but also the frame at which each change shows. The first change
// comes before frame 4, when frame 3 is alone in an unfinished batch of three.
TEST_F(Streaming, SettingsChangedWhileRunningTakeEffectWhereTheReferenceSaysSo)
{
    CMediaType type = qxtest::MakeRgb24(16, 8);
    CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
    CComPtr<IQXVAdd> control;
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    a.nFrames = 3;
    control->SetAddAttributes(a);
    qxtest::CRuntimeChain graph(type, filter);
    ASSERT_EQ(graph.connected, S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    const size_t frameSize = qxtest::FrameSizeOf(type);
    Reference reference(frameSize);
    reference.Start(a);

    // Changes at given frames: sliding on, a new count, a factor, sliding off.
    std::vector<std::pair<int, std::function<void(_ADDATTRIBUTES &)>>> changes = {
        {4, [](_ADDATTRIBUTES &r) { r.bPreserveFrameRate = 1; }},
        {9, [](_ADDATTRIBUTES &r) { r.nFrames = 5; }},
        {15, [](_ADDATTRIBUTES &r) { r.nFactors[1] = 10; }},
        {19, [](_ADDATTRIBUTES &r) { r.bAverage = 1; }},
        {24, [](_ADDATTRIBUTES &r) { r.bPreserveFrameRate = 0; }},
    };
    std::mt19937 rng(11);
    size_t next = 0;
    for (int k = 0; k < 30; ++k)
    {
        // Only the next entry is looked at, so the list must stay in ascending frame order with
        // one change per frame; an entry out of order would never match and would block those
        // after it.
        if (next < changes.size() && changes[next].first == k)
        {
            // Changes add up in the same record: when frame 24 turns sliding off, the count of 5,
            // the factor of 10 and the averaging are still set.
            changes[next].second(a);
            ASSERT_EQ(control->SetAddAttributes(a), S_OK);
            // Filter and reference take the change between the same two frames. Applying it to
            // either one a frame later would shift its outputs and break the comparison.
            reference.Apply(a);
            ++next;
        }
        const Bytes frame = RandomFrame(rng, frameSize);
        qxtest::SampleDesc sample = qxtest::FrameSample(k);
        sample.data = frame;
        ASSERT_EQ(graph.source->Send(sample), S_OK);
        reference.Send(k, frame);
    }
    const std::vector<qxtest::ReceivedSample> received = graph.sink->Samples();
    ASSERT_EQ(received.size(), reference.outputs.size());
    for (size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].tStart, 400000LL * reference.outputs[i].first);
        EXPECT_TRUE(std::equal(reference.outputs[i].second.begin(), reference.outputs[i].second.end(),
                               received[i].data.begin()));
    }
}

// With default settings two frames make a batch. Fills 10 and 20 must add up to 30 although a
// short sample arrives between them; had that sample counted, the first output would be 109 at
// frame 1.
TEST_F(Streaming, ASampleShorterThanAFrameIsDroppedWithoutTouchingTheBatch)
{
    CMediaType type = qxtest::MakeRgb24(16, 8);
    const LONG frameSize = static_cast<LONG>(qxtest::FrameSizeOf(type));
    CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
    qxtest::CRuntimeChain graph(type, filter);
    ASSERT_EQ(graph.connected, S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    qxtest::SampleDesc shortSample = qxtest::FrameSample(1, 99);
    // One byte short is the closest case to a whole frame: 383 bytes where 16x8 RGB24 needs 384.
    shortSample.nActual = frameSize - 1;
    EXPECT_EQ(graph.source->Send(qxtest::FrameSample(0, 10)), S_OK);
    // The drop isn't reported upstream as an error: the source still gets S_OK and goes on
    // sending.
    EXPECT_EQ(graph.source->Send(shortSample), S_OK);
    EXPECT_EQ(graph.source->Send(qxtest::FrameSample(2, 20)), S_OK);
    const std::vector<qxtest::ReceivedSample> received = graph.sink->Samples();
    ASSERT_EQ(received.size(), 1u);
    // The start time of frame 2 shows which input completed the batch; the first and last bytes
    // then show that the sum reaches both ends of the frame.
    EXPECT_EQ(received[0].tStart, 800000);
    EXPECT_EQ(received[0].data[0], 30);
    EXPECT_EQ(received[0].data[frameSize - 1], 30);
}

TEST_F(Streaming, OffersItsInputTypeAndAsksForOneFrameBuffer)
{
    struct Row
    {
        // Sizes follow from rows padded to four bytes: 320 pixels give 960 bytes, times 240 is
        // 230400; 321 pixels give 963, padded to 964, hence 231360. The sign of the height doesn't
        // change the size.
        LONG width, height;
        LONG bufferSize;
    } rows[] = {{320, 240, 230400}, {321, 240, 231360}, {320, -240, 230400}};
    for (const Row &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
        qxtest::SinkOptions sinkOptions;
        // The sink brings its own allocator, which keeps the properties the filter asked for so
        // they can be read back below.
        sinkOptions.allocator = qxtest::SinkOptions::Allocator::Recording;
        CMediaType type = qxtest::MakeRgb24(row.width, row.height);
        qxtest::CRuntimeChain graph(type, filter, sinkOptions);
        ASSERT_EQ(graph.connected, S_OK);

        AM_MEDIA_TYPE offered = {};
        ASSERT_EQ(graph.output->ConnectionMediaType(&offered), S_OK);
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(offered.pbFormat);
        EXPECT_TRUE(IsRectEmpty(&vih->rcSource) && IsRectEmpty(&vih->rcTarget));
        // A bytewise comparison of the header, so the sign of the height must survive too: a
        // top-down input has to be offered as top-down.
        EXPECT_EQ(memcmp(&vih->bmiHeader, &qxtest::BitmapHeaderOf(type), sizeof(BITMAPINFOHEADER)), 0);
        EXPECT_EQ(offered.lSampleSize, vih->bmiHeader.biSizeImage);
        EXPECT_EQ(vih->AvgTimePerFrame,
                  reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat)->AvgTimePerFrame);
        // Frees the format block that vih points into, so every check through vih has to come
        // before this line.
        FreeMediaType(offered);

        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(graph.sink->RecordingAllocator()->GetProperties(&props), S_OK);
        EXPECT_EQ(props.cBuffers, 1);
        EXPECT_EQ(props.cbBuffer, row.bufferSize);

        CComPtr<IQXVAdd> control;
        control.QueryFrom(filter.Get(), IID_IQXVAdd);
        // Input width and height come first, then those of the output. Heights keep their sign, so
        // the last row expects -240 twice.
        LONG dims[4] = {};
        control->GetIODimensions(&dims[0], &dims[1], &dims[2], &dims[3]);
        EXPECT_EQ(dims[0], row.width);
        EXPECT_EQ(dims[1], row.height);
        EXPECT_EQ(dims[2], row.width);
        EXPECT_EQ(dims[3], row.height);
        EXPECT_EQ(control->IsQUOROutputPinConnected(), S_OK);
    }
}

// The two headers differ only in the sign of biHeight. The input is bottom-up while the sink
// accepts and offers only top-down, so the output must stay unconnected instead of delivering
// frames upside down.
TEST_F(Streaming, OutputRefusesATypeWithAnotherBitmapHeader)
{
    CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
    CMediaType type = qxtest::MakeRgb24(32, 16);
    qxtest::SinkOptions sinkOptions;
    sinkOptions.accepted.push_back(qxtest::MakeRgb24(32, -16));
    sinkOptions.offered.push_back(qxtest::MakeRgb24(32, -16));
    qxtest::CRuntimeChain graph(type, filter, sinkOptions);
    EXPECT_NE(graph.connected, S_OK);
    EXPECT_EQ(graph.output->ConnectedTo(nullptr), E_POINTER);
    CComPtr<IPin> peer;
    EXPECT_EQ(graph.output->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    CMediaType other = qxtest::MakeRgb24(32, -16);
    // Naming the top-down type explicitly must fail as well, which shows that the output pin turns
    // the type down even when the sink would take it.
    EXPECT_EQ(graph.builder->ConnectDirect(graph.output, graph.sink->Pin(), &other), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(Streaming, OutOfMemoryAtTheStartOfStreamingFailsThePause)
{
    CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
    CComPtr<IQXVAdd> control;
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    // Preserving the frame rate makes the engine allocate a ring besides the accumulator, which
    // the second failure point below needs.
    a.bPreserveFrameRate = 1;
    control->SetAddAttributes(a);
    qxtest::CRuntimeChain graph(qxtest::MakeRgb24(16, 8), filter);
    ASSERT_EQ(graph.connected, S_OK);
    for (int successes : {0, 2})
    { // the accumulator; a ring buffer
        // The argument is how many allocations still succeed: 0 makes the first one fail, 2 lets
        // two through and fails the third.
        qx::SetAllocationFailureAfter(successes);
        EXPECT_EQ(filter->Pause(), E_OUTOFMEMORY);
        // Failures go off again before the state is queried, so that only Pause runs under the
        // simulated shortage.
        qx::SetAllocationFailureAfter(-1);
        // Starts at a value the test doesn't expect, so a GetState that wrote nothing would be
        // noticed.
        FILTER_STATE state = State_Running;
        EXPECT_EQ(filter->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
    // The same filter must pause normally after both failures, so a failed start may leave nothing
    // behind that blocks the next one.
    EXPECT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(filter->Stop(), S_OK);
}

// A new input type while the output is connected reconnects the output with
// it, stopping and restarting a running graph.
class ProbeFilter : public CVideoAddFilter
{
  public:
    using CVideoAddFilter::CVideoAddFilter;
    // Lets the test set a type on the input pin directly, without the upstream filter connecting
    // again.
    CBasePin *Input() { return GetPin(0); }
};

TEST_F(Streaming, ANewInputTypeReconnectsTheOutput)
{
    for (bool running : {false, true})
    {
        SCOPED_TRACE(running ? "running" : "stopped");
        HRESULT hr = S_OK;
        auto *probe = new ProbeFilter("probe", nullptr, &hr);
        // The test's own reference keeps the probe alive through the raw pointer until the
        // matching release after the inner block, whatever the graph and the smart pointer let go
        // of.
        probe->NonDelegatingAddRef();
        {
            CComPtr<IBaseFilter> filter;
            probe->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter));
            qxtest::CRuntimeChain graph(qxtest::MakeRgb24(32, 16), filter);
            ASSERT_EQ(graph.connected, S_OK);
            if (running)
            {
                ASSERT_EQ(graph.Run(), S_OK);
            }
            CMediaType wider = qxtest::MakeRgb24(48, 16);
            EXPECT_EQ(probe->Input()->SetMediaType(&wider), S_OK);
            AM_MEDIA_TYPE now = {};
            // Asks the sink's pin rather than the filter's, so the new width must have reached the
            // downstream side by the time SetMediaType returned.
            ASSERT_EQ(graph.sink->Pin()->ConnectionMediaType(&now), S_OK);
            EXPECT_EQ(qxtest::BitmapHeaderOf(now).biWidth, 48);
            FreeMediaType(now);
            OAFilterState state = State_Stopped;
            // Waits up to five seconds for a state change still in progress, as a restarted graph
            // may not have settled yet.
            graph.control->GetState(5000, &state);
            EXPECT_EQ(state, running ? State_Running : State_Stopped);
        }
        probe->NonDelegatingRelease();
    }
}

} // namespace
} // namespace qxfilter

namespace qxfilter
{
namespace
{

// The build puts a small uncompressed AVI made by ffmpeg, and its frames as
// raw top-down BGR, into QX_TESTDATA.
std::wstring TestDataPath(const char *name)
{
    // An unset variable gives an empty path; the file then can't be opened and the test stops at
    // its check for missing data.
    const char *dir = getenv("QX_TESTDATA");
    if (!dir)
        return std::wstring();
    std::string unixPath = std::string(dir) + "/" + name;
    // Wine maps drive Z: to the Unix root by default, so /data/testsrc.avi becomes
    // Z:\data\testsrc.avi. Characters are widened one by one, which suits plain ASCII paths.
    std::wstring path = L"Z:";
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

// Returns an empty buffer when the file can't be opened, which the caller treats as missing test
// data.
Bytes ReadWholeFile(const std::wstring &path)
{
    Bytes bytes;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
}

// Here the frames come from a real file source and splitter instead of the test source, so the
// type, the buffers and the time stamps are not made by the test.
TEST_F(Streaming, AnAviFileConnectsThroughTheGraphAndIntegratesExactly)
{
    const std::wstring avi = TestDataPath("testsrc.avi");
    const Bytes raw = ReadWholeFile(TestDataPath("testsrc.bgr"));
    ASSERT_FALSE(raw.empty()) << "test data missing";
    constexpr LONG kWidth = 64, kHeight = 48;
    // A row of 64 pixels takes 192 bytes, already a multiple of four, so the raw file and the AVI
    // frames both have unpadded rows and a frame is 9216 bytes.
    constexpr size_t kFrameSize = kWidth * 3 * kHeight;
    const size_t frames = raw.size() / kFrameSize;
    ASSERT_EQ(frames, 12u);

    CComPtr<IBaseFilter> filter = CreateFilter<IBaseFilter>(IID_IBaseFilter);
    CComPtr<IQXVAdd> control;
    control.QueryFrom(filter.Get(), IID_IQXVAdd);
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    a.nFrames = 3;
    a.bPreserveFrameRate = 1;
    control->SetAddAttributes(a);

    CComPtr<IGraphBuilder> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void **>(&builder)),
              S_OK);
    CComPtr<IMediaFilter> media;
    media.QueryFrom(builder.Get(), IID_IMediaFilter);
    // Without a reference clock the graph has no time to pace the samples by, so the file plays as
    // fast as the filters can work.
    media->SetSyncSource(nullptr);
    CComPtr<IMediaControl> graphControl;
    graphControl.QueryFrom(builder.Get(), IID_IMediaControl);
    CComPtr<IBaseFilter> fileSource;
    ASSERT_EQ(builder->AddSourceFilter(avi.c_str(), L"file", &fileSource), S_OK);
    ASSERT_EQ(builder->AddFilter(filter, L"QUOR Video Add Filter"), S_OK);
    qxtest::CTestSink *sink = qxtest::CTestSink::Create();
    ASSERT_EQ(builder->AddFilter(sink->Filter(), L"sink"), S_OK);

    CComPtr<IEnumPins> pins;
    fileSource->EnumPins(&pins);
    CComPtr<IPin> fileOut;
    ASSERT_EQ(pins->Next(1, &fileOut, nullptr), S_OK);
    CComPtr<IPin> input, output;
    filter->FindPin(L"In", &input);
    filter->FindPin(L"Out", &output);
    ASSERT_EQ(builder->Connect(fileOut, input), S_OK) << "intelligent connect inserts the splitter";
    // A null type leaves the choice to the two pins. A direct connection also keeps the graph from
    // inserting a converter between the filter and the sink.
    ASSERT_EQ(builder->ConnectDirect(output, sink->Pin(), nullptr), S_OK);
    AM_MEDIA_TYPE connectedType = {};
    input->ConnectionMediaType(&connectedType);
    EXPECT_TRUE(IsEqualGUID(connectedType.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(qxtest::BitmapHeaderOf(connectedType).biHeight, kHeight) << "bottom-up frames";
    FreeMediaType(connectedType);

    // Tests for success rather than S_OK, because Run may return S_FALSE while the filters are
    // still on their way to the running state.
    ASSERT_EQ(SUCCEEDED(graphControl->Run()), true);
    // Polled, with a deadline generous enough for a loaded machine.
    const ULONGLONG deadline = GetTickCount64() + 30000;
    // End of stream follows the last frame, so its arrival means that the sink has them all. After
    // the deadline the check below fails instead of the test hanging.
    while (sink->EndOfStreamCount() == 0 && GetTickCount64() < deadline)
        Sleep(10);
    EXPECT_EQ(sink->EndOfStreamCount(), 1u);
    graphControl->Stop();

    // The reference: ffmpeg's frames turned bottom-up, through the engine.
    Reference reference(kFrameSize);
    reference.Start(a);
    for (size_t k = 0; k < frames; ++k)
    {
        Bytes frame(kFrameSize);
        // Output row 0 takes raw row 47, at byte 9024 of its frame, and row 47 takes raw row 0.
        // The reference must see the rows in the order the filter gets them.
        for (LONG row = 0; row < kHeight; ++row)
            memcpy(&frame[static_cast<size_t>(row) * kWidth * 3],
                   &raw[k * kFrameSize + static_cast<size_t>(kHeight - 1 - row) * kWidth * 3], kWidth * 3);
        reference.Send(static_cast<int>(k), frame);
    }
    const std::vector<qxtest::ReceivedSample> received = sink->Samples();
    ASSERT_EQ(received.size(), reference.outputs.size());
    for (size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The sliding window must give output i the start time of input i, 40 ms apart, with the
        // times now set by the file rather than by the test source.
        EXPECT_EQ(received[i].tStart, 400000LL * static_cast<LONGLONG>(i));
        EXPECT_TRUE(std::equal(reference.outputs[i].second.begin(), reference.outputs[i].second.end(),
                               received[i].data.begin()));
    }

    // Removing the filters breaks their connections and drops the graph's references while the
    // local pointers are still valid. The sink's own reference goes last, so that TearDown finds
    // no objects left.
    builder->RemoveFilter(sink->Filter());
    builder->RemoveFilter(filter);
    builder->RemoveFilter(fileSource);
    sink->Filter()->Release();
}

} // namespace
} // namespace qxfilter
