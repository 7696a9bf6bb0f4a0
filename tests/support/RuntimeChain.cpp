/*
 * Builds the graph in the constructor, runs it on request and takes it apart in the destructor.
 * Each stage checks what the one before managed to create, since a failed constructor can only
 * report through `connected`.
 */
#include "RuntimeChain.h"

namespace qxtest
{

CRuntimeChain::CRuntimeChain(const CMediaType &type, IBaseFilter *pFilter, const SinkOptions &sinkOptions)
    : m_pFilter(pFilter)
{
    // On failure `connected` stays E_FAIL and source and sink stay null, which the destructor
    // allows for.
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void **>(&builder))))
        return;
    control.QueryFrom(builder.Get(), IID_IMediaControl);
    CComPtr<IMediaFilter> media;
    if (SUCCEEDED(media.QueryFrom(builder.Get(), IID_IMediaFilter)))
        media->SetSyncSource(nullptr); // as fast as the filters go

    SourceOptions options;
    options.types.push_back(type);
    source = CTestSource::Create(options);
    sink = CTestSink::Create(sinkOptions);
    builder->AddFilter(source->Filter(), L"source");
    builder->AddFilter(pFilter, L"filter under test");
    builder->AddFilter(sink->Filter(), L"sink");
    pFilter->FindPin(L"In", &input);
    pFilter->FindPin(L"Out", &output);
    connected = builder->ConnectDirect(source->Pin(), input, &type);
    // Only an exact S_OK leads on to the second connection; another success code is kept as the
    // result.
    if (connected == S_OK)
        connected = builder->ConnectDirect(output, sink->Pin(), nullptr);
}

CRuntimeChain::~CRuntimeChain()
{
    if (control)
        control->Stop();
    input.Release();
    output.Release();
    if (builder)
    {
        builder->RemoveFilter(source->Filter());
        // m_pFilter holds no reference of its own, so the caller must keep the filter alive longer
        // than the chain.
        builder->RemoveFilter(m_pFilter);
        builder->RemoveFilter(sink->Filter());
    }
    if (source)
        source->Filter()->Release();
    if (sink)
        sink->Filter()->Release();
}

HRESULT CRuntimeChain::Run()
{
    // The graph's Run may finish on another thread: wait for the state.
    HRESULT hr = control->Run();
    if (FAILED(hr))
        return hr;
    OAFilterState state = State_Stopped;
    // Waits at most 5000 ms. A state other than State_Running becomes E_FAIL, even if hr is a
    // success code.
    hr = control->GetState(5000, &state);
    return state == State_Running ? hr : E_FAIL;
}

} // namespace qxtest
