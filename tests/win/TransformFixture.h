// A chain for the transform tests without the runtime's graph manager:
// test source -> test transform -> test sink, all in a graph stand-in that
// records events. State changes go to the filters directly, downstream first.
#pragma once

#include <TestGraph.h>
#include <TestMediaTypes.h>
#include <TestSink.h>
#include <TestSource.h>
#include <TestTransform.h>
#include <Worker.h>

#include "TestChecks.h"

// Wires a source, a transform and a sink into a chain that a test steps through by hand. Create
// reads m_sourceOptions and m_sinkOptions, so a test changes them after SetUp and before Create or
// Build. Build connects the input side before the output side, and PauseAll or RunAll then starts
// the chain. TearDown stops it and checks that no reference is left on the graph or the filters.
class TransformChain : public KitObjectsTest
{
  protected:
    void SetUp() override
    {
        KitObjectsTest::SetUp();
        m_sourceOptions.types.push_back(qxtest::MakeRgb24(32, 16));
    }

    // Creates the three filters and adds them to the graph stand-in.
    void Create(const qxtest::TestGraphOptions &graphOptions = {})
    {
        m_pGraph = qxtest::CTestGraph::Create(graphOptions);
        m_pSource = qxtest::CTestSource::Create(m_sourceOptions);
        m_pFilter = qxtest::CTestTransform::Create();
        m_pSink = qxtest::CTestSink::Create(m_sinkOptions);
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pFilter, L"transform"));
        ASSERT_HR(S_OK, m_pGraph->AddFilter(m_pSink, L"sink"));
    }

    void ConnectInput()
    {
        // The type comes from the front of the option list, so a test that replaces the list must
        // leave at least one entry in it.
        ASSERT_HR(S_OK, m_pSource->Pin()->Connect(m_pFilter->InputPin(), &m_sourceOptions.types[0]));
    }
    void ConnectOutput() { ASSERT_HR(S_OK, m_pFilter->OutputPin()->Connect(m_pSink->Pin(), nullptr)); }
    void Build()
    {
        Create();
        ConnectInput();
        ConnectOutput();
    }

    void PauseAll()
    {
        ASSERT_HR(S_OK, m_pSink->Pause());
        ASSERT_HR(S_OK, m_pFilter->Pause());
        ASSERT_HR(S_OK, m_pSource->Pause());
    }
    void RunAll()
    {
        ASSERT_HR(S_OK, m_pSink->Run(0));
        ASSERT_HR(S_OK, m_pFilter->Run(0));
        ASSERT_HR(S_OK, m_pSource->Run(0));
    }
    // The results are dropped: TearDown calls this again on filters that a test may already have
    // stopped.
    void StopAll()
    {
        m_pSink->Stop();
        m_pFilter->Stop();
        m_pSource->Stop();
    }

    FILTER_STATE FilterState()
    {
        FILTER_STATE state = State_Stopped;
        m_pFilter->GetState(0, &state);
        return state;
    }

    void TearDown() override
    {
        // Create assigns the four pointers before its first check can return, so a set source
        // means the filter and the sink were assigned too.
        if (m_pSource)
            StopAll();
        // The graph goes first, since any reference it holds on the filters would spoil the checks
        // that follow.
        if (m_pGraph)
            EXPECT_LAST_RELEASE(m_pGraph);
        if (m_pSource)
            EXPECT_LAST_RELEASE(m_pSource);
        if (m_pFilter)
            EXPECT_LAST_RELEASE(m_pFilter);
        if (m_pSink)
            EXPECT_LAST_RELEASE(m_pSink);
        KitObjectsTest::TearDown();
    }

    qxtest::SourceOptions m_sourceOptions;
    qxtest::SinkOptions m_sinkOptions;
    qxtest::CTestGraph *m_pGraph = nullptr;
    qxtest::CTestSource *m_pSource = nullptr;
    qxtest::CTestTransform *m_pFilter = nullptr;
    qxtest::CTestSink *m_pSink = nullptr;
};

// A sample of cb bytes from the runtime's allocator, for calls made straight
// to a pin; released with the pool.
class CSamplePool
{
  public:
    // With the default two buffers and both samples still held, a third Get blocks, because
    // GetBuffer is called without a no-wait flag.
    explicit CSamplePool(long cb, long cBuffers = 2)
    {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void **>(&m_pAllocator));
        ALLOCATOR_PROPERTIES request = {cBuffers, cb, 1, 0}, actual;
        m_pAllocator->SetProperties(&request, &actual);
        m_pAllocator->Commit();
    }
    ~CSamplePool()
    {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
    }
    // The caller owns the returned reference. Times are in 100 ns units, so a sample lasts 40 ms:
    // a start of 400000 gives a stop of 800000.
    IMediaSample *Get(REFERENCE_TIME tStart = 0)
    {
        IMediaSample *pSample = nullptr;
        m_pAllocator->GetBuffer(&pSample, nullptr, nullptr, 0);
        REFERENCE_TIME tStop = tStart + 400000;
        pSample->SetTime(&tStart, &tStop);
        pSample->SetSyncPoint(TRUE);
        return pSample;
    }

  private:
    IMemAllocator *m_pAllocator = nullptr;
};
