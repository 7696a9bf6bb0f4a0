// qxvadd-run: runs a video, or the built-in noisy clip, through the QUOR
// Video Add Filter and writes the result as AVI, as a file ffmpeg encodes,
// as a stream on standard output, and as PNG snapshots.
#include <windows.h>
#include <ole2.h>

#include <vector>

#include "BrokerInterrupts.h"
#include "CaptureDevice.h"
#include "CrashReport.h"
#include "DefaultsEditor.h"
#include "FileSetRunner.h"
#include "GraphRunner.h"
#include "Options.h"
#include "Progress.h"
#include "ProgressReport.h"
#include "SetOptions.h"
#include "SummaryJson.h"
#include "TextOut.h"

namespace
{

HANDLE g_hInterrupt = nullptr;
HANDLE g_hFinished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type)
{
    switch (type)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(g_hInterrupt);
        return TRUE; // the run stops and keeps what it wrote
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns (or after about five seconds):
        // the run is given that long to finish its output.
        SetEvent(g_hInterrupt);
        WaitForSingleObject(g_hFinished, 4500);
        return TRUE;
    default:
        return FALSE;
    }
}

int Report(const ToolResult &r)
{
    if (!r.IsOk())
        WriteLine(Stream::Err, L"qxvadd-run: " + r.Message());
    return r.Code();
}

// One run, with its progress blocks and JSON summary when asked for.
int RunOnce(const RunOptions &options)
{
    RunSummary summary;
    bool bStreamed = false;
    // Neither report may replace the input or an output.
    ToolResult r = CheckReportFiles(options, options.input, options.output);
    if (!r)
        return Report(r);
    CProgressReport report;
    r = report.Open(options.progressTarget);
    CGraphRunner runner(options, g_hInterrupt);
    runner.ReportProgressTo(&report);
    if (r)
        r = runner.Run(&summary, &bStreamed);
    if (bStreamed)
        WriteLine(SummaryStream(options), FormatSummary(summary));
    // The last block once the outputs are in place.
    report.End(runner.Figures());
    if (!options.summaryJson.empty())
    {
        ToolResult written = WriteSummaryJson(options.summaryJson,
                                              SummaryJson(options, summary, bStreamed, runner.Facts(), r));
        if (!written && r)
            r = written;
    }
    return Report(r);
}

// The event that ends the run as Ctrl+C does. A set's runs share the set's,
// by its name, so that one signal ends them all.
HANDLE CreateInterruptEvent(const RunOptions &options, std::wstring *pName)
{
    *pName = options.interruptEvent;
    if (options.FileSet())
        *pName = Format(L"qxvadd-set-%lu-%lu", static_cast<unsigned long>(GetCurrentProcessId()),
                        static_cast<unsigned long>(GetTickCount()));
    return CreateEventW(nullptr, TRUE, FALSE, pName->empty() ? nullptr : pName->c_str());
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    InstallCrashReport();
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // Only the Linux wrapper gives this option (and turns Linux paths into Z:\ names).
    for (const std::wstring &a : args)
        if (a == L"--process-broker" || a.rfind(L"--process-broker=", 0) == 0)
            ShowPathsAsLinux(true);
    RunOptions options;
    ToolResult r = ParseOptions(args, &options);
    if (!r)
        return Report(r);
    if (options.help)
    {
        Write(Stream::Out, HelpText());
        return kExitOk;
    }

    // The property frame needs a single-threaded apartment; the graph works in one too.
    HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr))
        return Report(ToolResult(kExitFailure, L"COM does not start: " + DescribeHResult(hr)));
    std::wstring interruptName;
    g_hInterrupt = CreateInterruptEvent(options, &interruptName);
    g_hFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    CBrokerInterrupts brokerInterrupts;
    if (!options.brokerFolder.empty())
        brokerInterrupts.Start(options.brokerFolder, g_hInterrupt);

    int code = kExitOk;
    if (options.listDevices)
    {
        std::vector<CaptureDevice> devices;
        r = ListCaptureDevices(options.listFormats, &devices);
        if (r)
            Write(Stream::Out, DescribeCaptureDevices(devices));
        code = Report(r);
    }
    else if (options.filter.editDefaults)
    {
        code = Report(EditFilterDefaults(options.filter, g_hInterrupt));
    }
    else if (options.FileSet())
    {
        CFileSetRunner set(options, g_hInterrupt, interruptName);
        code = Report(set.Run());
    }
    else
        code = RunOnce(options);
    SetEvent(g_hFinished);
    brokerInterrupts.Stop();
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CloseHandle(g_hInterrupt);
    OleUninitialize();
    return code;
}
