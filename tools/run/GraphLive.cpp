// The host's instruments around the filter: the dark frame taken off every
// input frame in the tap, the window's restarts, the clipped share of the
// output, and the dark frame made from the input.
#include "GraphRunner.h"

#include "DarkFrame.h"
#include "TextOut.h"

ToolResult CGraphRunner::ConfigureLive()
{
    const RunOptions &o = m_Options;
    const VideoGeometry &in = m_pTap->Geometry();
    if (!o.makeDark.empty())
    {
        m_pDarkAverager = std::make_unique<CDarkAverager>(o.darkFrames);
        m_pTap->AddObserver(m_pDarkAverager.get());
        m_pTap->SetFrameLimit(o.darkFrames);
        Note(Format(L"dark:   the mean of the first %u input frames into %ls", o.darkFrames,
                    o.makeDark.c_str()));
        return ToolResult::Ok();
    }
    if (!o.darkFrame.empty())
    {
        std::vector<uint8_t> dark;
        ToolResult r = LoadDarkFrame(o.darkFrame, in, &dark);
        if (!r)
            return r;
        m_pTap->SetDarkFrame(std::move(dark));
        Note(L"dark:   " + o.darkFrame + L" subtracted from every input frame");
    }
    ToolResult r = m_Restarter.Attach(m_pFilter);
    if (!r)
        return r;
    if (o.restartOnCut)
    {
        m_Restarter.SetAutomatic(*o.restartOnCut, in.avgTimePerFrame);
    }
    m_pTap->AddObserver(&m_Restarter);
    m_Clip.SetWarningShare(o.clipWarnPercent);
    m_Clip.SetCountZeros(m_Settings.bEnable && m_Settings.bPreserveFrameRate);
    m_pSink->AddObserver(&m_Clip);
    return ToolResult::Ok();
}

void CGraphRunner::ServeLive(CProgress &progress)
{
    m_Restarter.Serve();
    // A restart asked for (the preview's R) is told once it is made.
    const std::vector<qx::tool::RestartEvent> events = m_Restarter.Events();
    for (; m_nRestartsTold < events.size(); ++m_nRestartsTold)
        if (events[m_nRestartsTold].cause == qx::tool::RestartCause::Request)
            Note(Format(L"window restarted before input frame %llu",
                        static_cast<unsigned long long>(events[m_nRestartsTold].frame)));
    const ClipTotals clip = m_Clip.Totals();
    if (clip.frames)
        progress.SetClipped(clip.lastShare255, clip.Share255());
    uint64_t frame = 0;
    double share = 0;
    if (m_Clip.TakeWarning(&frame, &share))
    {
        progress.Done();
        Warn(Format(L"output frame %llu has %.2f%% of its bytes at 255 (clipped; --clip-warn %g): "
                    L"--average, a smaller N (-n) or smaller --factors keep the sum in range",
                    static_cast<unsigned long long>(frame), share, m_Clip.WarningShare()));
    }
}
