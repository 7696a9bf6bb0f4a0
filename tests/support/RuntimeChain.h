// A filter under test between a test source and a capture sink, in the
// runtime's own filter graph manager, running free of the reference clock.
#pragma once

#include <BaseClasses.h>

#include "TestSink.h"
#include "TestSource.h"

namespace qxtest
{

class CRuntimeChain
{
  public:
    // Adds the three filters and connects source -> filter with `type`, then
    // filter -> sink with the type the filter offers; `connected` tells how.
    CRuntimeChain(const CMediaType &type, IBaseFilter *pFilter, const SinkOptions &sinkOptions = {});
    ~CRuntimeChain();
    CRuntimeChain(const CRuntimeChain &) = delete;
    CRuntimeChain &operator=(const CRuntimeChain &) = delete;

    // Runs the graph and waits until every filter runs.
    HRESULT Run();

    CComPtr<IGraphBuilder> builder;
    CComPtr<IMediaControl> control;
    CTestSource *source = nullptr;
    CTestSink *sink = nullptr;
    CComPtr<IPin> input, output;
    HRESULT connected = E_FAIL;

  private:
    IBaseFilter *m_pFilter;
};

} // namespace qxtest
