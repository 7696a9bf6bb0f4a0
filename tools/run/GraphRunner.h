// One run of qxvadd-run: builds the graph (source, tap, the Video Add filter,
// writer), applies the settings, streams, and reports.
//
//   file -> ffmpeg (decoder) -> raw frame source -> tap -> QXVAdd -> writer
//   file -> [splitter, decoder, converter as the graph chooses] -> tap -> QXVAdd -> writer
//   built-in clip -> tap -> QXVAdd -> writer
//   capture device -> [converters as the graph chooses] -> tap -> QXVAdd -> writer
// With --preview the writer also hands each frame, when it is due on the
// graph's clock, to a feed that shows it in the video renderer's window:
//   preview feed -> video renderer
//
// The writer hands the frames to the AVI file, the PNG snapshots, or ffmpeg
// (encoder) for the encoded outputs and the stream on standard output.
#pragma once

#include <memory>
#include <string>

#include "AddAttributes.h"
#include "AviFileReader.h"
#include "ClipMeter.h"
#include "DarkAverager.h"
#include "ComPtr.h"
#include "EncoderOutput.h"
#include "FfmpegReader.h"
#include "FfmpegTools.h"
#include "FilterLoader.h"
#include "FrameGaps.h"
#include "GrayNarrowing.h"
#include "InputTap.h"
#include "LiveProperties.h"
#include "RawFrameSource.h"
#include "TimingMeter.h"
#include "WindowRestarter.h"
#include "Observers.h"
#include "PreviewControls.h"
#include "PreviewFeed.h"
#include "PreviewSnapshot.h"
#include "PreviewWindow.h"
#include "Options.h"
#include "Progress.h"
#include "ProgressReport.h"
#include "SummaryJson.h"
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

    // Progress for programs (--progress), fed while streaming.
    void ReportProgressTo(CProgressReport *pReport) { m_pReport = pReport; }
    // The figures as the run left them, for the last progress block.
    const ProgressFigures &Figures() const { return m_Figures; }
    // What the JSON summary tells of the run besides the summary.
    RunFacts Facts() const;
    // Any thread, while streaming: the integration window starts again at
    // the next input frame (for the preview's restart key).
    void RequestWindowRestart() { m_Restarter.RequestRestart(); }
    // The clipped shares so far (for the preview's status).
    ClipTotals Clipping() const { return m_Clip.Totals(); }

  private:
    ToolResult CheckFiles();
    // Finds ffmpeg where the run needs it, probes the input, chooses the reader.
    ToolResult PrepareMedia();
    void DescribeAviInput();
    // ffprobe's result, once it is needed: the input's streams.
    ToolResult FinishProbe();
    // The video codec asked for (--codec), else the output container's.
    std::wstring VideoCodec() const;
    ToolResult BuildGraph();
    ToolResult AddFfmpegSource();
    // The raw frame source in front of the tap, fed by m_pRawReader.
    ToolResult AddRawSource();
    // Gray input from the runtime's source comes as RGB24: back to gray.
    ToolResult PrepareGrayNarrowing(const std::wstring &path);
    ToolResult BeginEncoder();
    // What the source could not decode or dropped, the input's timing, the
    // sound: into the summary, with warnings where something was lost.
    void ReportMedia(RunSummary *pSummary, bool bStoppedEarly);
    // Frames of the input (ffmpeg reader) that neither came nor were counted
    // by ffmpeg: against its own count and its time line. Warns of them.
    uint64_t MissingFromInput(uint64_t accounted);
    // Subtitles and the streams no output takes, in the summary.
    void ReportOtherStreams(RunSummary *pSummary);
    ToolResult ConnectInput();
    ToolResult ConnectOutput();
    ToolResult Configure();
    // The dark frame into the tap, the restarts, the clip meter; or, for
    // --make-dark, the averager alone.
    ToolResult ConfigureLive();
    // While streaming, on this thread: a restart that waits, the clip warning.
    void ServeLive(CProgress &progress);
    ToolResult Stream(RunSummary *pSummary);
    // The summary's time runs on until an encoder has ended.
    ToolResult FinishOutputs(ToolResult streamResult, RunSummary *pSummary);
    // The progress figures as the run stands, `elapsed` seconds in.
    void UpdateFigures(double elapsed);
    void Note(const std::wstring &text) const;
    void Warn(const std::wstring &text) const;
    std::wstring DescribeInput() const;
    // --device-format, before the device is connected.
    ToolResult ChooseDeviceFormat();
    ToolResult ConnectPreview();
    // Before streaming: the S key's snapshots.
    ToolResult PreparePreview();
    // Once the graph runs: the window, the keys, the property frames beside it.
    ToolResult OpenPreview();
    // While streaming, on this thread: the keys, the picture's aspect, and
    // the title, which follows the settings the keys and the pages change.
    void TendPreview();
    // After the graph has stopped.
    void ClosePreview();
    std::wstring PreviewTitle() const;
    void FollowSettings();

    const RunOptions &m_Options;
    HANDLE m_hInterrupt;

    // Declared first, destroyed last: the module stays loaded until every
    // object below has let go of the filter.
    CFilterLoader m_Loader;
    CFfmpegTools m_Ffmpeg;
    std::unique_ptr<CFfmpegReader> m_pFfmpegReader;
    std::unique_ptr<CAviFileReader> m_pAviReader; // uncompressed AVI, read directly
    IRawFrameReader *m_pRawReader = nullptr;      // whichever of the two feeds the graph
    MediaProbe m_Probe;
    bool m_bProbed = false;
    bool m_bUseFfmpegReader = false;
    CAviOutput m_Avi;
    CEncoderOutput m_Encoder;
    CStagedFile m_SettingsFile; // --save-settings, moved into place with the outputs
    CTimingMeter m_Timing;
    CFrameGaps m_Gaps;
    CClipMeter m_Clip;
    CWindowRestarter m_Restarter;
    size_t m_nRestartsTold = 0;                     // of its events, those told as made
    std::unique_ptr<CDarkAverager> m_pDarkAverager; // --make-dark
    CSnapshotWriter m_Snapshots;
    std::unique_ptr<CSnapshotTaker> m_pSnapshotTaker;
    std::unique_ptr<CSceneQuality> m_pOutputQuality;

    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IPin> m_pFilterIn;
    CComPtr<IPin> m_pFilterOut;
    CComPtr<IBaseFilter> m_pSourceFilter;   // whichever source feeds the graph
    CComPtr<CSyntheticSource> m_pSynthetic; // that source, when it is the built-in clip
    CComPtr<CRawFrameSource> m_pRawSource;  // that source, when it is fed by m_pRawReader
    CComPtr<CInputTap> m_pTap;
    CComPtr<CGrayNarrowing> m_pNarrowing; // gray input from the runtime's source
    CComPtr<CWriterSink> m_pSink;
    CPreviewWindow m_Preview;
    CComPtr<CPreviewFeed> m_pFeed;
    std::unique_ptr<CPreviewSnapshot> m_pPreviewSnapshot;
    std::unique_ptr<CPreviewControls> m_pPreviewControls;
    // Declared after the filter pointers, destroyed before them: the frame
    // uses the filter until it is closed.
    CLiveProperties m_LiveProperties;
    CLiveProperties m_DeviceProperties; // --device-settings: the device's own pages

    _ADDATTRIBUTES m_Settings{};
    _ADDATTRIBUTES m_StoredSettings{}; // as the filter loaded them, put back at the end
    bool m_bRestoreSettings = false;
    int64_t m_nInputDuration = 0; // 100 ns units, 0 when not known
    std::wstring m_DeviceName;    // the capture device's friendly name
    uint64_t m_nInputFrames = 0;  // as the container states it, 0 when not known
    bool m_bConfigured = false;   // m_Settings are those of the run
    CProgressReport *m_pReport = nullptr;
    ProgressFigures m_Figures;
    LARGE_INTEGER m_tStreamStart{}; // performance counter when the graph was run
};
