// The preview part of a run: the renderer fed beside the writer, the window
// with its keys and status, the property frames beside it.
#include "GraphRunner.h"

#include <cstring>

#include "CaptureDevice.h"
#include "CaptureFormats.h"
#include "FilterSettings.h"
#include "Paths.h"
#include "PreviewStatus.h"
#include "TextOut.h"

namespace
{

// The folder and the start of the names of the S key's snapshots.
void SnapshotPlace(const RunOptions &o, std::wstring *pFolder, std::wstring *pStem)
{
    *pFolder = o.snapshotFolder;
    *pStem = L"qxvadd-preview";
    // An output of "-" is standard output and has no name to borrow, so the stem stays the default
    // and the folder is the one given, if any.
    const bool bFile = !o.output.empty() && o.output != L"-";
    if (!bFile)
        return;
    const std::wstring full = FullPath(o.output);
    const size_t slash = full.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
    // C:\clips\out.v2.mkv gives the stem out.v2, cut at the last dot. A name whose only dot comes
    // first, such as .mkv, is kept whole rather than cut to nothing.
    const size_t dot = name.find_last_of(L'.');
    *pStem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    // A folder given by option wins; the output's own folder only fills the gap.
    if (pFolder->empty() && slash != std::wstring::npos)
        *pFolder = full.substr(0, slash);
}

} // namespace

// Runs after the device has joined the graph and before ConnectInput connects its capture pin, so
// that the connection is made with the chosen format.
ToolResult CGraphRunner::ChooseDeviceFormat()
{
    if (m_Options.deviceFormat.empty())
        return ToolResult::Ok();
    DeviceFormatChoice choice;
    CComPtr<IPin> pPin;
    if (!ParseDeviceFormat(m_Options.deviceFormat, &choice) || FAILED(FindCapturePin(m_pSourceFilter, &pPin)))
        return ToolResult(kExitInput,
                          Format(L"--device-format %ls: the device \"%ls\" has no capture pin to set",
                                 m_Options.deviceFormat.c_str(), m_DeviceName.c_str()));
    return ChooseCaptureFormat(pPin, m_DeviceName, m_Options.deviceFormat, choice);
}

// The feed offers the filter's output type; the graph adds a converter if
// the renderer wants another.
ToolResult CGraphRunner::ConnectPreview()
{
    ToolResult r = m_Preview.Create(m_pGraph);
    if (!r)
        return r;
    HRESULT hr = S_OK;
    // The feed takes its type from the sink's input, so ConnectOutput has to connect the sink
    // before it calls this.
    m_pFeed = new CPreviewFeed(m_pSink->Input()->CurrentMediaType(), &hr);
    if (SUCCEEDED(hr))
        hr = m_pGraph->AddFilter(m_pFeed, L"Preview feed");
    if (SUCCEEDED(hr))
        hr = m_pGraph->Connect(m_pFeed->Output(), m_Preview.Input());
    if (FAILED(hr))
        return ToolResult(kExitConnection,
                          Format(L"the video renderer does not show %ls: %ls",
                                 DescribeMediaType(m_pSink->Input()->CurrentMediaType()).c_str(),
                                 DescribeHResult(hr).c_str()));
    return ToolResult::Ok();
}

ToolResult CGraphRunner::PreparePreview()
{
    // Only ConnectPreview makes the feed, so without a preview there is nothing to prepare.
    if (!m_pFeed)
        return ToolResult::Ok();
    m_pSink->AddObserver(m_pFeed);
    std::wstring folder, stem;
    SnapshotPlace(m_Options, &folder, &stem);
    if (!m_Options.snapshotFolder.empty())
    {
        // Only a folder the user named is checked, and before streaming starts, so that a mistyped
        // one is told now and not at the first snapshot.
        const DWORD attributes = GetFileAttributesW(FullPath(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ToolResult(kExitOutput,
                              L"--snapshots " + m_Options.snapshotFolder + L": there is no such folder");
    }
    m_pPreviewSnapshot = std::make_unique<CPreviewSnapshot>(m_pTap, folder, stem, m_pSink->AbortEvent());
    ToolResult r = m_pPreviewSnapshot->Start();
    if (!r)
        return r;
    m_pSink->AddObserver(m_pPreviewSnapshot.get());
    return ToolResult::Ok();
}

ToolResult CGraphRunner::OpenPreview()
{
    if (m_Options.preview)
    {
        ToolResult r = m_Preview.Open(PreviewTitle());
        if (!r)
            return r;
        // The title above was made while m_pPreviewControls was still null, which PreviewTitle
        // allows for. The controls keep callbacks into this object, so they must not outlive it.
        m_pPreviewControls = std::make_unique<CPreviewControls>(
            m_pFilter, &m_Preview, m_pPreviewSnapshot.get(), [this](const std::wstring &text) { Note(text); },
            [this] { RequestWindowRestart(); });
        Note(L"preview: press H or F1 in the window for the keys");
    }
    // The frames beside the picture, so that both can be seen.
    const RECT placed = m_Preview.Placement();
    // The property frame goes 8 pixels to the right of the preview; when both frames open, the
    // device's goes 400 pixels further down.
    const POINT beside{placed.right + 8, placed.top};
    if (m_Options.preview && m_Options.filter.showProperties)
        m_LiveProperties.Open(m_pFilter, m_Loader, beside);
    if (m_Options.deviceSettings)
        m_DeviceProperties.OpenDevice(
            m_pSourceFilter, m_DeviceName,
            m_Options.preview && m_Options.filter.showProperties ? POINT{beside.x, beside.y + 400} : beside);
    return ToolResult::Ok();
}

// Meant to be called again and again while the graph runs, on the thread that made the windows,
// since messages are pumped per thread. With a preview, OpenPreview must have succeeded first, as
// the controls are used here.
void CGraphRunner::TendPreview()
{
    m_DeviceProperties.Place();
    if (!m_Options.preview)
        return;
    CPreviewWindow::PumpMessages();
    m_pPreviewControls->HandleKeys();
    m_pPreviewControls->CountFrames(m_pSink->Frames());
    m_Preview.KeepAspect();
    FollowSettings();
}

void CGraphRunner::ClosePreview()
{
    m_DeviceProperties.Close();
    m_LiveProperties.Close();
}

std::wstring CGraphRunner::PreviewTitle() const
{
    PreviewStatus status;
    status.settings = m_Settings;
    status.inputFrameTime = m_pTap->Geometry().avgTimePerFrame;
    if (m_pPreviewControls)
        status.measuredRate = m_pPreviewControls->MeasuredRate();
    // The share of the last output frame the clip meter counted.
    const ClipTotals clip = m_Clip.Totals();
    // The meter gives a percentage and the status takes a fraction, so 2.5 becomes 0.025. Before
    // the first counted frame the share is left unset.
    if (clip.frames)
        status.clippedShare = clip.lastShare255 / 100;
    return L"qxvadd: " + DescribeInput() + L" - " + DescribeSettings(m_Settings) + L" | " +
           DescribePreviewStatus(status);
}

void CGraphRunner::FollowSettings()
{
    m_LiveProperties.Place();
    _ADDATTRIBUTES now{};
    // Changes made on the property page or by key are found by comparing with the last known
    // settings, so each change is noted once. A failed read keeps the old ones.
    if (ReadFilterSettings(m_pFilter, &now) && memcmp(&now, &m_Settings, sizeof(now)) != 0)
    {
        m_Settings = now;
        Note(L"filter: " + DescribeSettings(m_Settings));
    }
    // The measured rate changes too: SetTitle writes only what differs.
    m_Preview.SetTitle(PreviewTitle());
}
