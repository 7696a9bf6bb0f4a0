// A filter graph stand-in: IGraphBuilder (with IFilterGraph), an event sink
// that records every event, and optionally IGraphConfig and IMediaControl;
// its Reconnect works at once or later on a thread of its own.
#pragma once

#include <BaseClasses.h>

#include <thread>
#include <vector>

namespace qxtest
{

struct GraphEvent
{
    LONG nCode;
    LONG_PTR nParam1;
    LONG_PTR nParam2;
};

struct TestGraphOptions
{
    bool bGraphConfig = true;
    bool bGraphBuilder = true;
    bool bMediaControl = true;
    // What IMediaControl::GetState reports, and its return code.
    OAFilterState nState = State_Stopped;
    HRESULT hrGetState = S_OK;
    bool bReportState = true;
    // IFilterGraph::Reconnect: by default done before the call returns, as
    // Wine does it; with bReconnectLater done after nReconnectDelayMs on a
    // thread of its own, as Windows does it (the call then reports S_OK and
    // no failure can come back).
    bool bReconnectLater = false;
    DWORD nReconnectDelayMs = 50;
};

class CTestGraph
    : public CUnknown
    , public IGraphBuilder
    , public IMediaEventSink
    , public IGraphConfig
    , public IMediaControl
{
  public:
    // With one reference.
    static CTestGraph *Create(const TestGraphOptions &options = {});

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IFilterGraph: AddFilter joins the filter (and keeps it), ConnectDirect
    // and Disconnect go to the pins, Reconnect as the options say; the rest
    // is not implemented.
    STDMETHODIMP AddFilter(IBaseFilter *pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter *pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters **ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter **ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Reconnect(IPin *ppin) override;
    STDMETHODIMP Disconnect(IPin *ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin *ppinOut, IPin *ppinIn) override;
    STDMETHODIMP Render(IPin *ppinOut) override;
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                 IBaseFilter **ppFilter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;
    // IMediaEventSink: recorded.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;
    // IGraphConfig: not implemented.
    STDMETHODIMP Reconnect(IPin *pOutputPin, IPin *pInputPin, const AM_MEDIA_TYPE *pmtFirstConnection,
                           IBaseFilter *pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) override;
    STDMETHODIMP Reconfigure(IGraphConfigCallback *pCallback, PVOID pvContext, DWORD dwFlags,
                             HANDLE hAbortEvent) override;
    STDMETHODIMP AddFilterToCache(IBaseFilter *pFilter) override;
    STDMETHODIMP EnumCacheFilter(IEnumFilters **pEnum) override;
    STDMETHODIMP RemoveFilterFromCache(IBaseFilter *pFilter) override;
    STDMETHODIMP GetStartTime(REFERENCE_TIME *prtStart) override;
    STDMETHODIMP PushThroughData(IPin *pOutputPin, IPinConnection *pConnection, HANDLE hEventAbort) override;
    STDMETHODIMP SetFilterFlags(IBaseFilter *pFilter, DWORD dwFlags) override;
    STDMETHODIMP GetFilterFlags(IBaseFilter *pFilter, DWORD *pdwFlags) override;
    STDMETHODIMP RemoveFilterEx(IBaseFilter *pFilter, DWORD Flags) override;
    // IMediaControl: Run, Pause and Stop go to every filter in the order they
    // were added; GetState reports what the options say.
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                               DISPID *rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams,
                        VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override;
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState *pfs) override;
    STDMETHODIMP RenderFile(BSTR strFilename) override;
    STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch **ppUnk) override;
    STDMETHODIMP get_FilterCollection(IDispatch **ppUnk) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch **ppUnk) override;
    STDMETHODIMP StopWhenReady() override;

    std::vector<GraphEvent> Events();
    size_t CountEvents(LONG nCode);
    // Waits until the reconnections done later have finished.
    void WaitForReconnections();
    void SetState(OAFilterState nState) { m_options.nState = nState; }
    // The IFilterGraph pointer filters are joined with.
    IFilterGraph *AsFilterGraph() { return static_cast<IGraphBuilder *>(this); }

  private:
    explicit CTestGraph(const TestGraphOptions &options);
    ~CTestGraph() override;

    // Both ends disconnected, then connected again output side first.
    HRESULT ReconnectNow(IPin *pPin);

    TestGraphOptions m_options;
    CCritSec m_csEvents;
    CCritSec m_csReconnections;
    std::vector<std::thread> m_reconnections;
    std::vector<GraphEvent> m_events;
    std::vector<IBaseFilter *> m_filters;
};

} // namespace qxtest
