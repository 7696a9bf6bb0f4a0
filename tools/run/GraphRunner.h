// One run of qxvadd-run: builds the graph (source, tap, the Video Add filter,
// writer), applies the settings, streams, and reports.
//
//   file -> [splitter, decoder, converter as the graph chooses] -> tap -> QXVAdd -> writer
//   built-in clip -> tap -> QXVAdd -> writer
#pragma once

#include <memory>
#include <string>

#include "AddAttributes.h"
#include "ComPtr.h"
#include "FilterLoader.h"
#include "InputTap.h"
#include "Observers.h"
#include "Options.h"
#include "Progress.h"
#include "SyntheticSource.h"
#include "WriterSink.h"

class CGraphRunner
{
public:
    // hInterrupt: signalled when the user asks to stop (Ctrl+C).
    CGraphRunner(const RunOptions &options, HANDLE hInterrupt);
    ~CGraphRunner();
    CGraphRunner(const CGraphRunner &) = delete;
    CGraphRunner &operator=(const CGraphRunner &) = delete;

    // The whole run. The summary is filled whenever streaming took place,
    // also when the result is a failure or an interruption.
    ToolResult Run(RunSummary *pSummary, bool *pStreamed);

private:
    ToolResult CheckFiles();
    ToolResult BuildGraph();
    ToolResult ConnectInput();
    ToolResult ConnectOutput();
    ToolResult Configure();
    ToolResult Stream(RunSummary *pSummary);
    ToolResult FinishOutputs(ToolResult streamResult);
    void Note(const std::wstring &text) const;
    void Warn(const std::wstring &text) const;
    std::wstring DescribeInput() const;

    const RunOptions &m_Options;
    HANDLE m_hInterrupt;

    // Declared first, destroyed last: the module stays loaded until every
    // object below has let go of the filter.
    CFilterLoader m_Loader;
    CAviOutput m_Avi;
    CSnapshotWriter m_Snapshots;
    std::unique_ptr<CSnapshotTaker> m_pSnapshotTaker;
    std::unique_ptr<CSceneQuality> m_pOutputQuality;

    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IPin> m_pFilterIn;
    CComPtr<IPin> m_pFilterOut;
    CComPtr<IBaseFilter> m_pSourceFilter;
    CSyntheticSource *m_pSynthetic = nullptr; // held by m_pSourceFilter
    CComPtr<IBaseFilter> m_pTapFilter;
    CInputTap *m_pTap = nullptr;
    CComPtr<IBaseFilter> m_pSinkFilter;
    CWriterSink *m_pSink = nullptr;

    _ADDATTRIBUTES m_Settings{};
    _ADDATTRIBUTES m_StoredSettings{}; // as the filter loaded them, put back at the end
    bool m_bRestoreSettings = false;
    int64_t m_nInputDuration = 0; // 100 ns units, 0 when not known
};
