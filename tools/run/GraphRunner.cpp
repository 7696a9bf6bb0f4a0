/*
 * Runs one job through a DirectShow graph: it checks the files, builds and connects a source, an
 * input tap, the filter and a writer sink, sets them up and streams. Run() takes these steps in a
 * fixed order, each giving a ToolResult, and the first failure skips the rest and discards the
 * outputs. The steps hand on their work through members: tap and sink have a geometry only once
 * the pins are connected, and the settings then decide the output rate. Writers, meters and the
 * preview are added as observers while the graph is stopped. The destructor takes everything down
 * in its own order.
 */
#include "GraphRunner.h"

#include <algorithm>
#include <cmath>

#include "CaptureDevice.h"
#include "CaptureFormats.h"
#include "AviHeader.h"
#include "DisplayCheck.h"
#include "FilterSettings.h"
#include "GraphStop.h"
#include "MemoryBound.h"
#include "OutputRate.h"
#include "Paths.h"
#include "PinLookup.h"
#include "RowOrder.h"
#include "StagedFile.h"
#include "TextOut.h"
#include "WrittenPaths.h"

namespace
{

// Used in messages only; it has to be kept in step with what the tap and the filter take.
constexpr wchar_t kAcceptedTypes[] = L"uncompressed RGB24, or 8-bit gray (RGB8 with a gray palette)";
// Besides the separators: what Windows refuses in a file name.
constexpr wchar_t kCharactersNoWindowsNameHolds[] = L"\"*?<>|\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                                                    L"\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
                                                    L"\x19\x1a\x1b\x1c\x1d\x1e\x1f";

std::wstring JoinTypes(const std::vector<std::wstring> &types)
{
    std::wstring text;
    for (const std::wstring &t : types)
        text += (text.empty() ? L"" : L", ") + t;
    return text;
}

// The folder's listing names the path (without wildcards of its own).
bool Listed(const std::wstring &path)
{
    // FindFirstFileW reads * and ? as wildcards, so such a path could match some other file and be
    // taken for existing.
    if (path.find_first_of(L"*?") != std::wstring::npos)
        return false;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // A find handle is closed with FindClose; CloseHandle is not for it.
    FindClose(h);
    return true;
}

} // namespace

CGraphRunner::CGraphRunner(const RunOptions &options, HANDLE hInterrupt)
    : m_Options(options)
    , m_hInterrupt(hInterrupt)
{
}

// The windows and the restarter are closed first, while the filter they work on still exists. Then
// the graph is stopped, so that no frame is in flight when the settings go back and the filters
// are released.
CGraphRunner::~CGraphRunner()
{
    m_DeviceProperties.Close();
    m_LiveProperties.Close();
    m_Preview.Close();
    m_Restarter.Close();
    StopGraphAndFilters(m_pGraph.Get());
    // The flag is set only after BuildGraph has read the stored settings, so a run that failed
    // earlier does not write empty ones back. The result is ignored, as a destructor has nobody to
    // tell.
    if (m_bRestoreSettings)
        (void)RestoreFilterSettings(m_pFilter, m_StoredSettings);
    // The graph first: it holds the filters, which hold each other through their pins.
    m_pFilterIn.Release();
    m_pFilterOut.Release();
    m_pGraph.Release();
    m_pSourceFilter.Release();
    m_pSynthetic.Release();
    m_pRawSource.Release();
    m_pTap.Release();
    m_pNarrowing.Release();
    m_pSink.Release();
    m_pFeed.Release();
    // Released last, while m_Loader, a member, still exists: members are destroyed only after this
    // body has ended.
    m_pFilter.Release();
}

// Goes to standard error, because standard output may be carrying the NUT stream.
void CGraphRunner::Note(const std::wstring &text) const
{
    if (!m_Options.quiet)
        WriteLine(Stream::Err, text);
}

// Unlike Note, this does not look at the quiet option: warnings are written in any case.
void CGraphRunner::Warn(const std::wstring &text) const
{
    WriteLine(Stream::Err, L"warning: " + text);
}

namespace
{

// The display check, and a window made for a moment: under Wine without an X
// display the system may make no windows at all.
bool WindowsCanBeShown(std::wstring *pWhy)
{
    if (!DisplayAvailable(pWhy))
        return false;
    // A popup of one pixel without WS_VISIBLE: it tries out window creation without anything
    // appearing on the screen.
    HWND hwnd = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
    {
        *pWhy = L"no window can be made here (under Wine: no X display; set DISPLAY)";
        return false;
    }
    DestroyWindow(hwnd);
    return true;
}

} // namespace

// Takes the run from the checks to the finished outputs. *pStreamed tells the caller whether
// streaming was reached, and so whether pSummary was handed to Stream at all; on an earlier
// failure it is false.
ToolResult CGraphRunner::Run(RunSummary *pSummary, bool *pStreamed)
{
    *pStreamed = false;
    // Windows need a display: without one the run fails before anything starts.
    std::wstring why;
    // The preview gets the stricter test, which really makes a window; the property pages below
    // ask only whether there is a display.
    if (m_Options.preview && !WindowsCanBeShown(&why))
        return ToolResult(kExitNoDisplay,
                          L"--preview: the preview window needs a display, and there is none: " + why);
    if (m_Options.filter.showProperties && !DisplayAvailable(&why))
        return ToolResult(kExitNoDisplay,
                          L"--properties: the property pages need a display, and there is none: " + why);
    if (m_Options.deviceSettings && !DisplayAvailable(&why))
        return ToolResult(kExitNoDisplay,
                          L"--device-settings: the property pages need a display, and there is none: " + why);
    // Each step relies on the ones before it, so r is tested before each call and the first
    // failure is carried down to the clean-up below.
    ToolResult r = CheckFiles();
    if (r)
        r = PrepareMedia();
    if (r)
        r = BuildGraph();
    if (r)
        r = ConnectInput();
    if (r)
        r = ConnectOutput();
    if (r)
        r = Configure();
    if (!r)
    {
        // All three are discarded whichever step failed, so that no half-made output stays behind.
        // Once streaming has begun, FinishOutputs is responsible for them.
        m_Avi.Discard();
        m_Encoder.Discard();
        m_SettingsFile.Discard();
        return r;
    }
    *pStreamed = true;
    ToolResult streamed = Stream(pSummary);
    return FinishOutputs(std::move(streamed), pSummary);
}

// Up front, before anything is built: the input can be read, and every
// output can be written without touching the input or, without --force, an
// existing file.
ToolResult CGraphRunner::CheckFiles()
{
    const RunOptions &o = m_Options;
    // Input and output share one test, and the address of the string tells which it is, for the
    // exit code.
    for (const std::wstring *pPath : {&o.input, &o.output})
    {
        const std::wstring device = ReservedDeviceName(*pPath);
        if (!pPath->empty() && *pPath != L"-" && !device.empty())
            return ToolResult(
                pPath == &o.input ? kExitInput : kExitOutput,
                Format(L"%ls: Windows reserves the name %ls for a device, so no file of that name "
                       L"can be opened here; rename it",
                       pPath->c_str(), device.c_str()));
    }
    // A sequence's input names a set of images and not one file, so it is looked for by its images
    // and skips the attribute checks below.
    if (o.sequence.Any())
    {
        if (!SequenceHasImages(o.input, o.sequence.numbered))
            return ToolResult(
                kExitInput,
                Format(L"no image of the sequence %ls was found%ls", o.input.c_str(),
                       o.sequence.numbered ? L" (the first is looked for at the numbers 0 to 4)" : L""));
    }
    else if (!o.input.empty())
    {
        const DWORD attributes = GetFileAttributesW(o.input.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
        {
            // Under Wine a Linux device, FIFO or socket is listed in its folder
            // but has no attributes of its own: it exists and is no file.
            if (GetLastError() == ERROR_INVALID_PARAMETER && Listed(o.input))
                return ToolResult(kExitInput, Format(L"the input %ls is a device, a FIFO or a socket, not a "
                                                     L"video file",
                                                     o.input.c_str()));
            // A Linux name may hold what no Windows name can.
            size_t from = o.input.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0; // a \\?\ long name
            // The search starts behind a long-name prefix and the drive's colon, whose ? and : are
            // legal. For \\?\C:\a?b.mkv the colon is at 5, the search starts at 6 and finds the ?
            // at 8.
            const size_t drive = o.input.find(L':', from);
            from = drive == std::wstring::npos ? from : drive + 1;
            const size_t bad = o.input.find_first_of(kCharactersNoWindowsNameHolds, from);
            if (bad != std::wstring::npos)
                return ToolResult(kExitInput,
                                  Format(L"the input %ls has a character that Windows file names "
                                         L"cannot hold (%lc); rename it",
                                         o.input.c_str(), o.input[bad] < L' ' ? L'?' : o.input[bad]));
            return ToolResult(kExitInput, Format(L"input file not found: %ls", o.input.c_str()));
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return ToolResult(kExitInput,
                              Format(L"the input %ls is a folder, not a video file", o.input.c_str()));
        // Sharing for writing lets a file be opened that another program still holds open for
        // writing. The file is opened only to see that it can be; the readers open it again.
        HANDLE h = CreateFileW(o.input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
        {
            // Taken at once, since a later call could overwrite the thread's last error.
            const DWORD error = GetLastError();
            return ToolResult(kExitInput, Format(L"cannot read the input file %ls: %ls", o.input.c_str(),
                                                 DescribeWin32Error(error).c_str()));
        }
        // A name can open and still be no file on a disk. The type is asked before the handle is
        // closed, as it is read from the handle.
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK)
            return ToolResult(kExitInput, Format(L"the input %ls is a %ls, not a video file", o.input.c_str(),
                                                 type == FILE_TYPE_PIPE ? L"pipe" : L"device"));
    }
    // Every name the run writes, before any is created.
    CWrittenPaths paths(o.input);
    // A stream goes to standard output, so it has no path that could clash with another one.
    if (!o.output.empty() && o.outputKind != OutputKind::Stream)
        paths.AddFile(o.output, L"output");
    if (!o.filter.saveSettings.empty())
        paths.AddFile(o.filter.saveSettings, L"settings file");
    if (!o.makeDark.empty())
        paths.AddFile(o.makeDark, L"dark frame");
    const SnapshotOptions &s = o.snapshots;
    if (s.Enabled())
    {
        // Output frames come no faster than input frames: the clip's length,
        // or a device's taken frames, bound the numbers.
        PatternNumbers numbers;
        // With every = 100 and a clip length of 1000, limit is 1000 and bounds the numbers. A file
        // input, or a device without a given length, sets no limit, as its frame count is not
        // known here.
        numbers.every = s.every;
        if (s.every && (o.Synthetic() || (o.Device() && o.lengthGiven)))
            numbers.limit = o.clip.length;
        numbers.listed.assign(s.frames.begin(), s.frames.end());
        paths.AddPattern(s.outputPattern, L"snapshot", numbers);
        if (!s.inputPattern.empty())
            paths.AddPattern(s.inputPattern, L"input snapshot", numbers);
    }
    // Check comes before the first Open, so a clash between any two names is found while nothing
    // has been created yet.
    ToolResult checked = paths.Check(o.force);
    if (!checked)
        return checked;
    if (!o.output.empty())
    {
        // An empty name tells the encoder to write to standard output. With no output option set,
        // no writer is opened.
        ToolResult r = o.outputKind == OutputKind::Avi      ? m_Avi.Open(o.output, o.force)
                       : o.outputKind == OutputKind::Stream ? m_Encoder.Open(std::wstring(), o.force)
                                                            : m_Encoder.Open(o.output, o.force);
        if (!r)
            return r;
    }
    if (!o.filter.saveSettings.empty())
    {
        // The file is only checked here; Configure writes it, when the settings are final.
        ToolResult r = CheckSettingsFile(o.filter.saveSettings, o.force);
        if (!r)
            return r;
    }
    return ToolResult::Ok();
}

// Makes the graph, the filter, the tap and the sink, and then one source: the built-in clip, a
// device or a file. Nothing is connected yet except what a source sets up for itself. COM must
// already be initialised on this thread.
ToolResult CGraphRunner::BuildGraph()
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(&m_pGraph));
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot create the DirectShow filter graph: " + DescribeHResult(hr));

    ToolResult r = m_Loader.CreateFilter(m_Options.filter.modulePath, &m_pFilter);
    // Read before any setting is applied, so that the destructor can put back what the filter held
    // before the run.
    if (r)
        r = ReadFilterSettings(m_pFilter, &m_StoredSettings);
    if (!r)
        return r;
    m_bRestoreSettings = true;
    hr = m_pGraph->AddFilter(m_pFilter, L"QUOR Video Add Filter");
    if (FAILED(hr))
        return ToolResult(kExitModule, L"the filter does not join the graph: " + DescribeHResult(hr));
    if (FAILED(FindFirstPin(m_pFilter, PINDIR_INPUT, &m_pFilterIn)) ||
        FAILED(FindFirstPin(m_pFilter, PINDIR_OUTPUT, &m_pFilterOut)))
        return ToolResult(kExitModule, L"the filter has no input pin or no output pin");

    // Each constructor reports failure through hr, so it starts as S_OK and is tested before every
    // next step; one check below covers both filters.
    hr = S_OK;
    m_pTap = new CInputTap(&hr);
    if (SUCCEEDED(hr))
        hr = m_pGraph->AddFilter(m_pTap, L"Input tap");
    m_pSink = new CWriterSink(&hr);
    if (SUCCEEDED(hr))
        hr = m_pGraph->AddFilter(m_pSink, L"Writer");
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot set up the writer: " + DescribeHResult(hr));
    // The tap is told the filter's input before ConnectInput, where upstream types are offered to
    // it.
    m_pTap->SetTarget(m_pFilterIn);

    if (m_Options.Synthetic())
    {
        hr = S_OK;
        m_pSynthetic = new CSyntheticSource(m_Options.clip, &hr);
        m_pSourceFilter = m_pSynthetic.Get();
        if (SUCCEEDED(hr))
            hr = m_pGraph->AddFilter(m_pSourceFilter, L"Built-in clip");
        if (FAILED(hr))
            return ToolResult(kExitFailure, L"cannot set up the built-in clip: " + DescribeHResult(hr));
        return ToolResult::Ok();
    }
    if (m_Options.Device())
    {
        ToolResult r = OpenCaptureDevice(m_Options.device, &m_pSourceFilter, &m_DeviceName);
        if (!r)
            return r;
        hr = m_pGraph->AddFilter(m_pSourceFilter, m_DeviceName.c_str());
        if (FAILED(hr))
            return ToolResult(kExitInput, Format(L"the capture device \"%ls\" does not join the graph: %ls",
                                                 m_DeviceName.c_str(), DescribeHResult(hr).c_str()));
        // A device needs none of the file handling below, so the probe and the file readers are
        // passed over.
        return ChooseDeviceFormat();
    }
    // The probe started in PrepareMedia must be finished first, because the choice and setup of
    // the source below use its result.
    r = FinishProbe();
    if (!r)
        return r;
    // The order matches the choice made in PrepareMedia: the AVI reader, then ffmpeg, then
    // whatever source filter the runtime has for the file.
    if (m_pAviReader)
    {
        m_pRawReader = m_pAviReader.get();
        return AddRawSource();
    }
    if (m_bUseFfmpegReader)
        return AddFfmpegSource();
    const std::wstring path = FullPath(m_Options.input);
    hr = m_pGraph->AddSourceFilter(path.c_str(), path.c_str(), &m_pSourceFilter);
    if (FAILED(hr))
        return ToolResult(kExitInput, Format(L"cannot open the input file %ls: %ls", m_Options.input.c_str(),
                                             DescribeHResult(hr).c_str()));
    return PrepareGrayNarrowing(path);
}

// Needed only for the runtime's source, as the tool's own readers deliver gray frames themselves.
// A file that is not gray leaves m_pNarrowing null, and ConnectInput then connects the source
// straight to the tap.
ToolResult CGraphRunner::PrepareGrayNarrowing(const std::wstring &path)
{
    AviVideoFormat avi;
    // AVI rows are padded to 4 bytes, so a gray frame 322 pixels wide has rows of 324. Widths that
    // need such padding are refused below; a width of 320 goes on.
    const bool bAvi = ReadAviVideoFormat(path, &avi);
    // Under Wine, for such a file every type the splitter's video pin offers
    // (RGB, YUV, either row order) carries black or stale pictures that do not
    // follow the file's frames; types with a padded stride deliver no frame.
    if (bAvi && avi.PackedGray() && avi.width % 4 != 0)
        return ToolResult(
            kExitConnection,
            Format(L"the runtime's source does not read 8-bit gray AVI frames whose width is not a "
                   L"multiple of 4: it delivers black or garbled pictures (%ls is %d pixels wide): %ls",
                   m_Options.input.c_str(), avi.width,
                   m_Ffmpeg.Available() ? L"read it with --reader ffmpeg"
                                        : L"install ffmpeg, whose reader handles it"));
    // The AVI's own header goes before the probe. A file that is neither a readable AVI nor probed
    // is treated as not gray.
    const bool bGray = bAvi ? avi.Gray() : (m_bProbed && m_Probe.Gray());
    if (!bGray)
        return ToolResult::Ok();
    HRESULT hr = S_OK;
    m_pNarrowing = new CGrayNarrowing(&hr);
    if (SUCCEEDED(hr))
        hr = m_pGraph->AddFilter(m_pNarrowing, L"Gray narrowing");
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot set up the gray path: " + DescribeHResult(hr));
    return ToolResult::Ok();
}
// The source to the tap by intelligent connect (the graph adds what it
// needs), then the tap straight to the filter.
ToolResult CGraphRunner::ConnectInput()
{
    CComPtr<IPin> pSourceOut;
    // A device may have several outputs, so its capture pin is asked for by name; for other
    // sources the first output will do.
    const HRESULT hrPin = m_Options.Device() ? FindCapturePin(m_pSourceFilter, &pSourceOut)
                                             : FindFirstPin(m_pSourceFilter, PINDIR_OUTPUT, &pSourceOut);
    if (FAILED(hrPin))
        return ToolResult(m_Options.Device() ? kExitConnection : kExitInput,
                          Format(L"the input %ls offers no stream", DescribeInput().c_str()));
    // Gray input from the runtime's source goes through the narrowing first.
    HRESULT hr = m_pNarrowing ? m_pGraph->Connect(pSourceOut, m_pNarrowing->Input())
                              : m_pGraph->Connect(pSourceOut, m_pTap->Input());
    // The narrowing is joined to the tap directly, so that the graph cannot put a converter in
    // between and undo its work.
    if (SUCCEEDED(hr) && m_pNarrowing)
        hr = m_pGraph->ConnectDirect(m_pNarrowing->Output(), m_pTap->Input(), nullptr);
    if (FAILED(hr))
    {
        // The tap remembers what it was offered, which tells the user more than the HRESULT. A
        // plain byte stream is left out, since it is only undecoded file data.
        std::vector<std::wstring> offered;
        for (const std::wstring &t : m_pTap->OfferedTypes())
            if (t != L"byte stream")
                offered.push_back(t);
        if (m_Options.Device())
            return ToolResult(
                kExitConnection,
                Format(L"cannot connect %ls to the filter: it offers %ls, and no converter here "
                       L"turns that into what the filter accepts (%ls): %ls",
                       DescribeInput().c_str(),
                       offered.empty() ? L"no video type" : JoinTypes(offered).c_str(), kAcceptedTypes,
                       DescribeHResult(hr).c_str()));
        // This also keeps the all_of below from seeing an empty list, for which it would be true
        // and call the input sound only.
        if (offered.empty())
            return ToolResult(kExitInput,
                              Format(L"cannot read %ls as video: no splitter or decoder here turns it "
                                     L"into frames (not a video file, or a decoder is missing): %ls",
                                     m_Options.input.c_str(), DescribeHResult(hr).c_str()));
        // Sound alone is what the input holds, not a connection to mend.
        const bool soundOnly = std::all_of(offered.begin(), offered.end(),
                                           [](const std::wstring &t) { return t.rfind(L"audio", 0) == 0; });
        return ToolResult(soundOnly ? kExitInput : kExitConnection,
                          Format(L"cannot connect %ls to the filter: the source offers %ls; the "
                                 L"filter accepts %ls",
                                 DescribeInput().c_str(), JoinTypes(offered).c_str(), kAcceptedTypes));
    }
    // Top-down rows spare the source a flip of every frame, where it gives them.
    CComPtr<IPin> pFeeding;
    // A refusal is ignored, as the rows can stay in the order they have. It is asked before the
    // tap is joined to the filter, so that the filter is connected with the final type.
    if (SUCCEEDED(m_pTap->Input()->ConnectedTo(&pFeeding)))
        (void)AskForTopDownRows(m_pGraph, pFeeding, m_pTap->Input());
    // ConnectDirect adds no converter, so the filter gets exactly the frames the tap has seen.
    hr = m_pGraph->ConnectDirect(m_pTap->Output(), m_pFilterIn, nullptr);
    if (FAILED(hr))
        return ToolResult(kExitConnection,
                          Format(L"the filter refused %ls from %ls: %ls",
                                 DescribeMediaType(m_pTap->Input()->CurrentMediaType()).c_str(),
                                 DescribeInput().c_str(), DescribeHResult(hr).c_str()));

    // The duration, for the time left, from the pin that feeds the tap.
    CComPtr<IPin> pUpstream;
    // The pin is looked up afresh, since asking for top-down rows may have changed the connection.
    // The duration is in units of 100 ns; if any call fails or gives 0, the one from the probe
    // stays.
    CComPtr<IMediaSeeking> pSeeking;
    LONGLONG duration = 0;
    if (SUCCEEDED(m_pTap->Input()->ConnectedTo(&pUpstream)) &&
        SUCCEEDED(pSeeking.QueryFrom(pUpstream.Get(), IID_IMediaSeeking)) &&
        SUCCEEDED(pSeeking->GetDuration(&duration)) && duration > 0)
        m_nInputDuration = duration;
    return ToolResult::Ok();
}

// The sink must be connected before the preview, whose feed copies its pin's type from it.
ToolResult CGraphRunner::ConnectOutput()
{
    HRESULT hr = m_pGraph->ConnectDirect(m_pFilterOut, m_pSink->Input(), nullptr);
    if (FAILED(hr))
        return ToolResult(kExitConnection,
                          L"the filter's output cannot be connected to the writer: " + DescribeHResult(hr));
    return m_Options.preview ? ConnectPreview() : ToolResult::Ok();
}

std::wstring CGraphRunner::DescribeInput() const
{
    if (m_Options.Synthetic())
        return L"the built-in clip";
    if (m_Options.Device())
        return L"the device \"" + m_DeviceName + L"\"";
    return m_Options.input;
}

// Settings, the property frame, the output rate and the observers: all
// while the graph is stopped, on this thread.
ToolResult CGraphRunner::Configure()
{
    ToolResult r = ApplyFilterSettings(m_pFilter, m_Options.filter, &m_Settings);
    m_bConfigured = r.IsOk();
    // While previewing, the pages open on the running filter instead.
    if (r && m_Options.filter.showProperties && !m_Options.preview)
    {
        // The pages may change the settings, so they are read back from the filter afterwards;
        // everything below goes by m_Settings.
        r = ShowFilterProperties(m_pFilter, m_Loader, m_hInterrupt);
        if (r)
            r = ReadFilterSettings(m_pFilter, &m_Settings);
    }
    // Saved only after the pages have closed, so that the file holds what the user settled on
    // there.
    if (r)
        r = SaveFilterSettings(m_pFilter, m_Options.filter, m_Options.force, &m_SettingsFile);
    if (!r)
        return r;

    const VideoGeometry &in = m_pTap->Geometry();
    const int32_t perOutput = InputsPerOutput(m_Settings);
    // The rate depends on how many input frames make one output frame, so it is worked out only
    // now that the settings are final.
    const AviRate rate = m_Options.Synthetic() ? OutputRateOfClip(m_Options.clip.rate, perOutput)
                                               : OutputRateOfDuration(in.avgTimePerFrame, perOutput);
    std::wstring reader;
    if (m_pAviReader)
        reader = L" (uncompressed: read directly)";
    else if (m_pFfmpegReader)
        reader = m_bProbed ? L" (ffmpeg decodes its " + m_Probe.videoCodec + L" " + m_Probe.pixelFormat + L")"
                           : std::wstring(L" (ffmpeg decodes it)");
    else if (!m_Options.input.empty())
        reader = L" (the runtime's source and decoders)";
    // The frame duration is in units of 100 ns, so 400,000 is shown as 25.000 frames/s; a duration
    // of 0 is unknown and left out.
    Note(L"input:  " + DescribeInput() + reader + L", " +
         DescribeMediaType(m_pTap->Input()->CurrentMediaType()) + (in.TopDown() ? L" top-down" : L"") +
         (in.avgTimePerFrame ? Format(L", %.3f frames/s", 1e7 / in.avgTimePerFrame) : std::wstring()));
    const std::wstring userDefaults = UserDefaultsInUse(m_Options.filter);
    if (!userDefaults.empty())
        Note(L"your defaults: " + userDefaults + L" (--no-user-defaults leaves them out)");
    Note(L"filter: " + DescribeSettings(m_Settings) + L" (" + m_Loader.Origin() + L")");
    // Tested before the writers begin, so that a window too large for the memory ends the run
    // before any frame is written.
    r = CheckFrameMemory(in, m_Settings);
    if (!r)
        return r;
    // Only an AVI has to state a rate; BeginEncoder passes a guessed one on as unknown.
    if (rate.guessed && m_Options.outputKind == OutputKind::Avi)
        Warn(L"the input does not state its frame rate; the output is written at 25 frames/s");

    m_pTap->AddObserver(&m_Timing);
    // Gaps in the times of a stream of one frame rate are frames lost on the
    // way (ffmpeg's counts miss what its demuxer skipped).
    const MediaProbe &p = m_Probe;
    const uint32_t num = p.nominalNum ? p.nominalNum : p.rateNum,
                   den = p.nominalNum ? p.nominalDen : p.rateDen;
    if (m_pFfmpegReader && m_bProbed && num && den)
    {
        // At 30000/1001 this is 10,000,000 * 1001 / 30000, cut down to 333,666 units of 100 ns.
        // MissingFromInput later asks m_Gaps what it found.
        m_Gaps.SetFrameDuration(static_cast<int64_t>(1e7 * den / num));
        m_pTap->AddObserver(&m_Gaps);
    }
    if (m_Options.outputKind == OutputKind::Avi)
    {
        // The writer is begun before it is added as an observer, so that it is ready when the
        // first frame arrives.
        r = m_Avi.Begin(m_pSink->Geometry(), rate.rate, rate.scale);
        if (!r)
            return r;
        m_pSink->AddObserver(&m_Avi, true);
        Note(Format(L"output: %ls, %.3f frames/s", m_Options.output.c_str(),
                    static_cast<double>(rate.rate) / rate.scale));
    }
    else if (m_Options.outputKind == OutputKind::Encoded || m_Options.outputKind == OutputKind::Stream)
    {
        r = BeginEncoder();
        if (!r)
            return r;
        m_pSink->AddObserver(&m_Encoder);
    }
    if (m_Options.snapshots.Enabled())
    {
        // The snapshot writer has to be running before the taker that hands it frames is added.
        r = m_Snapshots.Start(m_Options.force);
        if (!r)
            return r;
        m_pSnapshotTaker = std::make_unique<CSnapshotTaker>(m_Options.snapshots, &m_Snapshots, m_pTap,
                                                            m_pSink->AbortEvent());
        m_pSink->AddObserver(m_pSnapshotTaker.get(), true); // output frames kept while they are encoded
    }
    if (m_pSynthetic)
    {
        // The input's quality is measured by the source as it adds the noise.
        m_pOutputQuality = std::make_unique<CSceneQuality>(m_pSynthetic->Scene(), m_Options.clip.rate);
        m_pSink->AddObserver(m_pOutputQuality.get(), true);
    }
    r = PreparePreview();
    if (!r)
        return r;

    // Has to come before ConfigureLive, which sets the tap's limit again when a dark frame is to
    // be made.
    if (m_Options.Device() && m_Options.lengthGiven)
        m_pTap->SetFrameLimit(m_Options.clip.length);
    r = ConfigureLive();
    if (!r)
        return r;

    // Free running unless real time is asked for: no clock, no waits. A
    // device sends in real time anyway, and a preview is watched in it.
    if (!m_Options.realtime && !m_Options.Device() && !m_Options.preview)
    {
        CComPtr<IMediaFilter> pMediaFilter;
        HRESULT hr = pMediaFilter.QueryFrom(m_pGraph.Get(), IID_IMediaFilter);
        // A null sync source takes the clock from the graph, so frames are not held back until
        // their time stamps. If that fails the run is slower, not wrong, and so it only warns.
        if (SUCCEEDED(hr))
            hr = pMediaFilter->SetSyncSource(nullptr);
        if (FAILED(hr))
            Warn(L"cannot run free of the clock (" + DescribeHResult(hr) + L"); running in real time");
    }
    return ToolResult::Ok();
}
