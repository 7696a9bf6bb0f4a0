// The Video Add filter's output connected and reconnected around a running
// graph, in the graph stand-in: the output pin connected while the filter is
// paused, and a new input type carried to the output whether the graph's own
// Reconnect works at once (as in Wine) or later on a thread of its own (as on
// Windows).
#include "FilterTestSupport.h"

#include "TestGraph.h"
#include "TestMediaTypes.h"
#include "TestSink.h"
#include "TestSource.h"

namespace qxfilter
{
namespace
{

// The filter with its input pin within reach, to announce a new input type.
class ProbeFilter : public CVideoAddFilter
{
  public:
    using CVideoAddFilter::CVideoAddFilter;
    CBasePin *Input() { return GetPin(0); }
};

// Test source -> filter -> test sink in the graph stand-in, the sink first so
// that state changes reach the downstream filters first.
class StandInChain
{
  public:
    StandInChain(const qxtest::TestGraphOptions &graphOptions, const qxtest::SourceOptions &sourceOptions,
                 const qxtest::SinkOptions &sinkOptions = {})
    {
        HRESULT hr = S_OK;
        probe = new ProbeFilter("probe", nullptr, &hr);
        probe->NonDelegatingAddRef();
        probe->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter));
        graph = qxtest::CTestGraph::Create(graphOptions);
        source = qxtest::CTestSource::Create(sourceOptions);
        sink = qxtest::CTestSink::Create(sinkOptions);
        graph->AddFilter(sink->Filter(), L"sink");
        graph->AddFilter(filter, L"filter");
        graph->AddFilter(source->Filter(), L"source");
        filter->FindPin(L"In", &input);
        filter->FindPin(L"Out", &output);
        connected = source->Pin()->Connect(input, &sourceOptions.types[0]);
    }
    ~StandInChain()
    {
        input.Release();
        output.Release();
        filter.Release();
        graph->Release(); // stops, disconnects and releases the three filters
        source->Filter()->Release();
        sink->Filter()->Release();
        probe->NonDelegatingRelease();
    }
    StandInChain(const StandInChain &) = delete;
    StandInChain &operator=(const StandInChain &) = delete;

    IMediaControl *Control() { return static_cast<IMediaControl *>(graph); }
    FILTER_STATE FilterState()
    {
        FILTER_STATE state = State_Stopped;
        filter->GetState(0, &state);
        return state;
    }
    // Fill values of consecutive frames of cb bytes from the source.
    HRESULT SendFrames(std::initializer_list<BYTE> fills, LONG cb = -1)
    {
        int k = 0;
        for (BYTE fill : fills)
        {
            qxtest::SampleDesc sample = qxtest::FrameSample(k++, fill);
            sample.nActual = cb;
            const HRESULT hr = source->Send(sample);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }

    ProbeFilter *probe = nullptr;
    CComPtr<IBaseFilter> filter;
    qxtest::CTestGraph *graph = nullptr;
    qxtest::CTestSource *source = nullptr;
    qxtest::CTestSink *sink = nullptr;
    CComPtr<IPin> input, output;
    HRESULT connected = E_FAIL;
};

// Every sample carries one whole frame, each byte `value`.
void ExpectFrames(const std::vector<qxtest::ReceivedSample> &got, std::initializer_list<BYTE> values, LONG cb)
{
    ASSERT_EQ(got.size(), values.size());
    size_t i = 0;
    for (BYTE value : values)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].nActual, cb);
        ASSERT_EQ(got[i].data.size(), static_cast<size_t>(cb));
        EXPECT_EQ(std::count(got[i].data.begin(), got[i].data.end(), value), cb);
        ++i;
    }
}

class Reconnection : public testing::Test
{
  protected:
    void TearDown() override { ExpectNoObjectsLeft(); }
    SettingsKeyScope key;
};

// Paused with the output unconnected the filter has no stream; the dynamic
// output pin then connects while paused, and from then on every frame leaves
// whole, integrated or passed through.
TEST_F(Reconnection, AnOutputConnectedWhilePausedDeliversWholeFrames)
{
    qxtest::SourceOptions sourceOptions;
    sourceOptions.types.push_back(qxtest::MakeRgb24(16, 8));
    const LONG frameSize = static_cast<LONG>(qxtest::FrameSizeOf(sourceOptions.types[0]));
    StandInChain chain({}, sourceOptions);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_EQ(chain.filter->Pause(), S_OK);
    ASSERT_EQ(chain.source->Pause(), S_OK);
    ASSERT_EQ(chain.output->Connect(chain.sink->Pin(), nullptr), S_OK) << "the sink is stopped";
    ASSERT_EQ(chain.sink->Run(0), S_OK);
    ASSERT_EQ(chain.filter->Run(0), S_OK);
    ASSERT_EQ(chain.source->Run(0), S_OK);

    ASSERT_EQ(chain.SendFrames({10, 20, 30, 40}), S_OK);
    ExpectFrames(chain.sink->Samples(), {30, 70}, frameSize); // batches of two at full weight

    CComPtr<IQXVAdd> control;
    control.QueryFrom(chain.filter.Get(), IID_IQXVAdd);
    _ADDATTRIBUTES off = qx::DefaultAddAttributes();
    off.bEnable = 0;
    ASSERT_EQ(control->SetAddAttributes(off), S_OK);
    ASSERT_EQ(chain.SendFrames({5}), S_OK);
    ExpectFrames(chain.sink->Samples(), {30, 70, 5}, frameSize);
}

struct FormatChangeRow
{
    const char *what;
    bool bReconnectLater; // the graph's Reconnect as on Windows
    bool bRunning;
    bool bSinkTakesTheNewType;
};

// A wider input type while the output is connected: the output carries it
// when the call returns, a running graph runs again, frames of the new size
// leave whole, and nothing the graph does later undoes it. A downstream pin
// that refuses the new type loses the connection rather than keep a type the
// input no longer has.
TEST_F(Reconnection, ANewInputTypeReachesTheOutputWhateverTheGraphsReconnectDoes)
{
    const FormatChangeRow rows[] = {
        {"stopped, reconnection at once", false, false, true},
        {"stopped, reconnection later", true, false, true},
        {"running, reconnection at once", false, true, true},
        {"running, reconnection later", true, true, true},
        {"running, the new type refused downstream", true, true, false},
    };
    const CMediaType narrow = qxtest::MakeRgb24(32, 16);
    const CMediaType wide = qxtest::MakeRgb24(48, 16);
    const LONG wideSize = static_cast<LONG>(qxtest::FrameSizeOf(wide));
    for (const FormatChangeRow &row : rows)
    {
        SCOPED_TRACE(row.what);
        qxtest::TestGraphOptions graphOptions;
        graphOptions.bReconnectLater = row.bReconnectLater;
        qxtest::SourceOptions sourceOptions;
        sourceOptions.types.push_back(narrow);
        sourceOptions.cbBuffer = wideSize; // the source can send frames of either size
        qxtest::SinkOptions sinkOptions;
        if (!row.bSinkTakesTheNewType)
            sinkOptions.accepted.push_back(narrow);
        StandInChain chain(graphOptions, sourceOptions, sinkOptions);
        ASSERT_EQ(chain.connected, S_OK);
        ASSERT_EQ(chain.output->Connect(chain.sink->Pin(), nullptr), S_OK);
        if (row.bRunning)
        {
            ASSERT_EQ(chain.Control()->Run(), S_OK);
        }

        EXPECT_EQ(chain.probe->Input()->SetMediaType(&wide), S_OK);
        for (bool afterTheGraph : {false, true})
        {
            SCOPED_TRACE(afterTheGraph ? "after the graph's own threads" : "when the call returns");
            if (afterTheGraph)
                chain.graph->WaitForReconnections();
            EXPECT_EQ(chain.FilterState(), row.bRunning ? State_Running : State_Stopped);
            AM_MEDIA_TYPE now = {};
            if (row.bSinkTakesTheNewType)
            {
                ASSERT_EQ(chain.output->ConnectionMediaType(&now), S_OK);
                EXPECT_EQ(qxtest::BitmapHeaderOf(now).biWidth, 48);
                FreeMediaType(now);
                ASSERT_EQ(chain.sink->Pin()->ConnectionMediaType(&now), S_OK);
                EXPECT_EQ(qxtest::BitmapHeaderOf(now).biWidth, 48);
                FreeMediaType(now);
            }
            else
            {
                EXPECT_EQ(chain.output->ConnectionMediaType(&now), VFW_E_NOT_CONNECTED);
                EXPECT_EQ(chain.sink->Pin()->ConnectionMediaType(&now), VFW_E_NOT_CONNECTED);
            }
        }
        if (row.bRunning && row.bSinkTakesTheNewType)
        {
            ASSERT_EQ(chain.SendFrames({10, 20}, wideSize), S_OK);
            ExpectFrames(chain.sink->Samples(), {30}, wideSize);
        }
    }
}

} // namespace
} // namespace qxfilter
