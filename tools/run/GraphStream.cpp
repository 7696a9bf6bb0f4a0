// The streaming part of a run: start, wait while showing progress, stop,
// and settle the output files.
#include "GraphRunner.h"

#include "FilterSettings.h"
#include "GraphStop.h"
#include "TextOut.h"

namespace
{

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

double SecondsSince(const LARGE_INTEGER &start)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(Now().QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// How long a capture device may take to send its first frame.
constexpr double kDeviceSilence = 10.0;

bool IsStreamError(long code)
{
    return code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_STREAM_ERROR_STOPPED ||
           code == EC_USERABORT;
}

} // namespace

// Runs the graph until the writer has seen the end of the stream, a failure
// stops it, or the user interrupts. The graph manager is called only from
// this thread, never from a streaming thread.
ToolResult CGraphRunner::Stream(RunSummary *pSummary)
{
    CComPtr<IMediaControl> pControl;
    CComPtr<IMediaEvent> pEvents;
    HRESULT hr = pControl.QueryFrom(m_pGraph.Get(), IID_IMediaControl);
    if (SUCCEEDED(hr))
        hr = pEvents.QueryFrom(m_pGraph.Get(), IID_IMediaEvent);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"the filter graph has no media control: " + DescribeHResult(hr));

    // A preview of the clip without --length, and a device, have no end to count down to.
    const bool bEndless = m_Options.Device() || (m_Options.preview && m_pSynthetic && !m_Options.lengthGiven);
    const uint64_t totalFrames = bEndless ? 0 : m_pSynthetic ? m_Options.clip.length : m_nInputFrames;
    // Progress blocks on stderr take the place of the progress line there.
    CProgress progress(!m_Options.quiet && m_Options.progressTarget != L"pipe:2", totalFrames,
                       m_nInputDuration);
    m_Figures.framesTotal = totalFrames;
    m_Figures.duration = bEndless ? 0 : m_nInputDuration;
    m_tStreamStart = Now();
    // Run may return S_FALSE and finish the change on another thread; the
    // writer's event is what ends the wait either way.
    hr = pControl->Run();
    if (FAILED(hr))
    {
        StopGraphAndFilters(m_pGraph.Get());
        return ToolResult(kExitFailure, L"the graph cannot start streaming: " + DescribeHResult(hr));
    }

    HRESULT hrStream = S_OK;
    bool bInterrupted = false;
    bool bSilentDevice = false;
    bool bPreviewEnded = false;
    ToolResult opened = OpenPreview();
    if (!opened)
    {
        pControl->Stop();
        return opened;
    }
    // The writer's end, the interrupt (if any), a restart of the window that waits.
    HANDLE waits[3] = {m_pSink->DoneEvent(), m_hInterrupt, m_Restarter.WantedEvent()};
    const DWORD waitCount = m_hInterrupt ? 3 : 2;
    if (!m_hInterrupt)
        waits[1] = waits[2];
    for (;;)
    {
        // The preview's windows belong to this thread: their messages are
        // handled here while waiting.
        const DWORD waited = m_Options.preview
                                 ? MsgWaitForMultipleObjects(waitCount, waits, FALSE, 100, QS_ALLINPUT)
                                 : WaitForMultipleObjects(waitCount, waits, FALSE, 100);
        ServeLive(progress);
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK)
        {
            // The video renderer reports its window closed this way.
            if (code == EC_USERABORT && m_Options.preview)
                bPreviewEnded = true;
            else if (IsStreamError(code) && SUCCEEDED(hrStream))
                hrStream = code == EC_USERABORT ? E_ABORT : static_cast<HRESULT>(p1);
            pEvents->FreeEventParams(code, p1, p2);
        }
        TendPreview();
        bPreviewEnded = bPreviewEnded || (m_Options.preview && m_Preview.Ended());
        progress.Update(SecondsSince(m_tStreamStart), m_pTap->Frames(), m_pSink->Frames(),
                        m_pTap->LastTime());
        UpdateFigures(SecondsSince(m_tStreamStart));
        if (m_pReport)
            m_pReport->Update(m_Figures);
        if (waited == WAIT_OBJECT_0 || FAILED(hrStream) || bPreviewEnded)
            break;
        // A device that sends nothing would keep the run waiting for ever.
        if (m_Options.Device() && m_pTap->Frames() == 0 && SecondsSince(m_tStreamStart) > kDeviceSilence)
        {
            bSilentDevice = true;
            break;
        }
        if (m_hInterrupt && waited == WAIT_OBJECT_0 + 1)
        {
            bInterrupted = true;
            break;
        }
    }
    const double seconds = SecondsSince(m_tStreamStart);
    UpdateFigures(seconds);
    ClosePreview();
    ServeLive(progress);
    // A frame that waits for a restart goes on as it is: the graph can stop.
    m_Restarter.Close();
    pControl->Stop();
    m_Preview.Close();
    progress.Done();
    if (m_pPreviewSnapshot)
    {
        const ToolResult written = m_pPreviewSnapshot->Finish();
        for (const std::wstring &report : m_pPreviewSnapshot->TakeReports())
            Note(report);
        if (!written)
            Warn(written.Message());
    }

    pSummary->framesIn = m_pTap->Frames();
    pSummary->framesOut = m_pSink->Frames();
    m_Figures.framesIn = pSummary->framesIn;
    m_Figures.framesOut = pSummary->framesOut;
    pSummary->seconds = seconds;
    if (!m_pDarkAverager)
    {
        pSummary->clipping = m_Clip.Totals();
        pSummary->clipAtZero = m_Settings.bEnable && m_Settings.bPreserveFrameRate;
        pSummary->restarts = m_Restarter.Events();
        pSummary->restartsWatched = m_Options.restartOnCut.has_value();
    }
    if (m_pSynthetic && m_pOutputQuality)
    {
        m_pOutputQuality->Finish();
        const qx::tool::CPsnrMeter input = m_pSynthetic->InputQuality();
        if (input.Frames() && m_pOutputQuality->Frames())
        {
            pSummary->psnrInput = input.Decibels();
            pSummary->psnrOutput = m_pOutputQuality->Decibels();
        }
    }
    // Counts and exit codes tell of the input only when it was read to its end.
    const bool bComplete =
        m_pSink->EndOfStreamSeen() && !bInterrupted && SUCCEEDED(m_pSink->Error()) && SUCCEEDED(hrStream);
    // A dark frame takes the first frames only: the rest of the input was not read.
    ReportMedia(pSummary, !bComplete || m_pDarkAverager);
    if (m_pDarkAverager)
        pSummary->summed = false; // nothing integrated was written
    // Video that stopped short of the input's end takes only its own stretch of the sound.
    if (!bComplete || m_Options.lengthGiven)
        m_Encoder.EndAudioWithVideo();

    if (m_pRawSource && FAILED(m_pRawSource->ReadResult()) && !bInterrupted)
    {
        std::wstring reason = m_pAviReader ? m_pAviReader->Failure() : m_pFfmpegReader->Failure();
        if (m_pFfmpegReader)
            for (const std::wstring &line : m_pFfmpegReader->Errors())
                reason += L"; ffmpeg: " + line;
        return ToolResult(kExitInput, Format(L"the frames of %ls stopped coming: %ls",
                                             m_Options.input.c_str(), reason.c_str()));
    }
    // A dark frame stops reading after its frames: ffmpeg is ended then.
    if (m_pFfmpegReader && bComplete && !m_pDarkAverager && m_pFfmpegReader->ExitCode() != 0)
        return ToolResult(kExitInput, Format(L"ffmpeg stopped before the end of %ls (exit code %d)",
                                             m_Options.input.c_str(), m_pFfmpegReader->ExitCode()));
    if (FAILED(m_pSink->Error()))
    {
        if (!m_Avi.Failure())
            return m_Avi.Failure();
        if (!m_Encoder.Failure())
            return m_Encoder.Abandon(); // ffmpeg's own words say why it stopped taking frames
        if (m_pSink->Error() == VFW_E_TYPE_NOT_ACCEPTED)
            return ToolResult(kExitFailure,
                              L"the frame size changed during the stream; an AVI file holds one size");
        return ToolResult(kExitFailure, L"the writer stopped: " + DescribeHResult(m_pSink->Error()));
    }
    if (m_pTap->DarkMismatch())
        return ToolResult(kExitInput, L"--dark " + m_Options.darkFrame +
                                          L": the input's frames changed size during the stream; the dark "
                                          L"frame no longer fits them");
    if (FAILED(hrStream))
        return ToolResult(kExitFailure, L"the stream stopped with an error: " + DescribeHResult(hrStream));
    if (bSilentDevice)
        return ToolResult(kExitInput, Format(L"%ls sent no frame within %g seconds", DescribeInput().c_str(),
                                             kDeviceSilence));
    if (bInterrupted)
        return ToolResult(kExitInterrupted, L"interrupted; the output holds the frames written so far");

    if (m_pDarkAverager)
    {
        if (m_pDarkAverager->Frames() < m_pDarkAverager->Wanted())
            return ToolResult(kExitInput, Format(L"--make-dark: %ls gave %u frames, fewer than the %u asked "
                                                 L"for (--dark-frames); nothing was written",
                                                 DescribeInput().c_str(), m_pDarkAverager->Frames(),
                                                 m_pDarkAverager->Wanted()));
        return ToolResult::Ok();
    }

    // Too short for one sum of N frames: what came out (nothing in batches,
    // a window still filling when sliding) is not the integration asked for.
    const int32_t window =
        m_Settings.bEnable && m_Settings.nFrames >= qx::kMinFrames ? m_Settings.nFrames : 1;
    if (bComplete && pSummary->framesIn < static_cast<uint64_t>(window))
        return ToolResult(kExitInput,
                          Format(L"%ls has %llu frames, fewer than the %d that one integrated frame needs; "
                                 L"nothing was written",
                                 DescribeInput().c_str(), static_cast<unsigned long long>(pSummary->framesIn),
                                 static_cast<int>(window)));

    const int32_t perOutput = InputsPerOutput(m_Settings);
    // A restart begins a new batch: what counts is the stretch after the last one.
    const uint64_t sinceRestart =
        pSummary->framesIn - (pSummary->restarts.empty() ? 0 : pSummary->restarts.back().frame);
    const uint64_t leftOver = perOutput > 1 ? sinceRestart % static_cast<uint64_t>(perOutput) : 0;
    if (leftOver)
        Warn(Format(L"the last %llu input frames did not complete a batch of %d and gave no output frame",
                    static_cast<unsigned long long>(leftOver), static_cast<int>(perOutput)));
    if (pSummary->framesOut == 0)
        Warn(L"the filter gave no output frame; the output file holds none");
    if (m_pSnapshotTaker && m_pSnapshotTaker->Unpaired())
        Warn(Format(L"%llu input snapshots were not written: their input frame could not be matched",
                    static_cast<unsigned long long>(m_pSnapshotTaker->Unpaired())));
    const SnapshotOptions &s = m_Options.snapshots;
    if (!s.frames.empty() && s.frames.back() >= pSummary->framesOut)
        Warn(Format(L"no snapshot of output frame %lu: the output has %llu frames (numbered from 0)",
                    static_cast<unsigned long>(s.frames.back()),
                    static_cast<unsigned long long>(pSummary->framesOut)));
    return ToolResult::Ok();
}

// The snapshots are all written, then the output and the settings file
// replace their targets, unless the run failed: then nothing that existed
// is changed.
ToolResult CGraphRunner::FinishOutputs(ToolResult streamResult, RunSummary *pSummary)
{
    ToolResult snapshots = m_Options.snapshots.Enabled() ? m_Snapshots.Finish() : ToolResult::Ok();
    // A snapshot that failed stopped the writer: its reason is the one to give.
    if (!snapshots.IsOk() && (streamResult.IsOk() || streamResult.Code() == kExitFailure))
        streamResult = snapshots;
    if (!streamResult.IsOk() && streamResult.Code() != kExitInterrupted)
    {
        m_Avi.Discard();
        m_Encoder.Discard();
        m_SettingsFile.Discard();
        return streamResult;
    }
    if (m_pDarkAverager)
    {
        ToolResult written = m_pDarkAverager->Write(m_Options.makeDark, m_Options.force);
        if (!written)
            return written;
        Note(Format(L"dark frame: %ls, the rounded mean of %u frames", m_Options.makeDark.c_str(),
                    m_pDarkAverager->Frames()));
    }
    if (m_Options.outputKind == OutputKind::Avi)
    {
        ToolResult committed = m_Avi.Commit();
        if (!committed)
            return committed;
    }
    else if (m_Options.outputKind != OutputKind::None)
    {
        if (m_Options.outputKind == OutputKind::Encoded)
            Note(L"finishing " + m_Options.output + L" (ffmpeg)");
        // The job is done when ffmpeg has written its last frame, not when
        // that frame went into its pipe.
        (void)m_Encoder.EndStream(); // Commit gives its result
        pSummary->seconds = SecondsSince(m_tStreamStart);
        ToolResult committed = m_Encoder.Commit();
        // Stopped before the first frame: ffmpeg refuses a stream with no
        // video, which is the interruption's doing, not the encoder's.
        if (!committed && streamResult.Code() == kExitInterrupted && m_pSink->Frames() == 0)
            return ToolResult(kExitInterrupted,
                              L"interrupted before the first output frame; nothing was written");
        if (!committed)
            return committed;
        if (m_Encoder.AudioCut())
            Note(Format(L"the audio of %ls ends with its last frame, at %.3f s", m_Options.output.c_str(),
                        m_Encoder.AudioEnd()));
        else if (!m_Encoder.AudioCutFailure())
            Warn(m_Encoder.AudioCutFailure().Message() + L"; " + m_Options.output +
                 L" keeps the input's whole audio");
    }
    if (!m_Options.filter.saveSettings.empty())
    {
        ToolResult committed = m_SettingsFile.Commit();
        if (!committed)
            return committed;
    }
    return streamResult;
}
