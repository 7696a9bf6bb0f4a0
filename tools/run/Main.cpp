// qxvadd-run: runs a video, or the built-in noisy clip, through the QUOR
// Video Add Filter and writes the result as AVI, as a file ffmpeg encodes,
// as a stream on standard output, and as PNG snapshots.
#include <windows.h>
#include <ole2.h>

#include <vector>

#include "BrokerInterrupts.h"
#include "CaptureDevice.h"
#include "CrashReport.h"
#include "FilterLoader.h"
#include "FilterSettings.h"
#include "GraphRunner.h"
#include "Options.h"
#include "Progress.h"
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

// The pages on a filter of our own: closing them releases the filter, which
// stores its settings as every filter does when it is released.
ToolResult EditStoredSettings(const FilterOptions &options)
{
    CFilterLoader loader;
    IBaseFilter *pFilter = nullptr;
    ToolResult r = loader.CreateFilter(options.modulePath, &pFilter);
    if (!r)
        return r;
    r = ShowFilterProperties(pFilter, loader, g_hInterrupt);
    _ADDATTRIBUTES settings{};
    if (r)
        r = ReadFilterSettings(pFilter, &settings);
    pFilter->Release();
    if (r)
        WriteLine(Stream::Out, L"stored settings: " + DescribeSettings(settings));
    return r;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    InstallCrashReport();
    std::vector<std::wstring> args(argv + 1, argv + argc);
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
    g_hInterrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
        code = Report(EditStoredSettings(options.filter));
    }
    else
    {
        RunSummary summary;
        bool bStreamed = false;
        CGraphRunner runner(options, g_hInterrupt);
        r = runner.Run(&summary, &bStreamed);
        // With -o - standard output carries the video.
        if (bStreamed)
            WriteLine(options.OutputOnStdout() ? Stream::Err : Stream::Out, FormatSummary(summary));
        code = Report(r);
    }
    SetEvent(g_hFinished);
    brokerInterrupts.Stop();
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CloseHandle(g_hInterrupt);
    OleUninitialize();
    return code;
}
