// Campaign source -> the filter under test -> campaign sink in Wine's own
// filter graph manager. The graph lives as long as the process (the runtime
// keeps a block of its own for every graph manager made, which would read as
// a leak of ours); a chain adds its three filters to it and removes them again.
#pragma once

#include <BaseClasses.h>

#include "CampaignSink.h"
#include "CampaignSource.h"
#include "QXVAddInterfaces.h"

namespace qxrel
{

class CWineGraph
{
  public:
    // Made at the first call; Close() releases it at the end of the process.
    static IGraphBuilder *Builder();
    static IMediaControl *Control();
    static IMediaSeeking *Seeking();
    static void Close();
    // Reads and frees the events the graph has queued; their count.
    static int DrainEvents(long nCode = 0, int *pMatching = nullptr);
};

class CChain
{
  public:
    explicit CChain(const SinkBehaviour &sinkBehaviour = {});
    ~CChain();
    CChain(const CChain &) = delete;
    CChain &operator=(const CChain &) = delete;

    bool Ok() const { return filter != nullptr; }
    HRESULT ConnectInput(const AM_MEDIA_TYPE *pmt);
    HRESULT ConnectOutput();
    // Graph state changes, waiting until every filter has changed.
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();

    template <class T> CComPtr<T> Query(REFIID riid)
    {
        CComPtr<T> p;
        if (filter)
            p.QueryFrom(filter.Get(), riid);
        return p;
    }

    CComPtr<IBaseFilter> filter;
    CComPtr<IPin> input, output;
    CComPtr<IQXVAdd> control;
    CCampaignSource *source = nullptr;
    CCampaignSink *sink = nullptr;

  private:
    HRESULT WaitForState(OAFilterState target);
};

} // namespace qxrel
