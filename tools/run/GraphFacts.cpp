// What a run tells programs: the figures of its progress blocks and the
// facts of its JSON summary.
#include "GraphRunner.h"

void CGraphRunner::UpdateFigures(double elapsed)
{
    m_Figures.elapsed = elapsed;
    // Until both ends of the graph exist only the elapsed time moves; the other figures keep their
    // last values.
    if (!m_pTap || !m_pSink)
        return;
    m_Figures.framesIn = m_pTap->Frames();
    m_Figures.framesOut = m_pSink->Frames();
    m_Figures.lastInputTime = m_pTap->LastTime();
    const ClipTotals clip = m_Clip.Totals();
    // Guards the division, and the cast drops the fraction: 5 of 2000 bytes at 255 give 2 per
    // mille.
    if (clip.frames && clip.bytes)
        m_Figures.clippedPermille = static_cast<uint32_t>(1000 * clip.at255 / clip.bytes);
}

RunFacts CGraphRunner::Facts() const
{
    RunFacts facts;
    if (m_bConfigured)
        facts.settings = m_Settings;
    if (m_pAviReader)
        facts.reader = L"avi";
    else if (m_pFfmpegReader)
        facts.reader = L"ffmpeg";
    else if (!m_Options.input.empty() && m_pSourceFilter)
        facts.reader = L"directshow";
    facts.deviceName = m_DeviceName;
    // A synthetic clip has its length from the options, but a preview does not count on it.
    facts.expectedFrames =
        m_Options.Synthetic() && !m_Options.preview ? m_Options.clip.length : m_nInputFrames;
    facts.probed = m_bProbed;
    // The probed flag tells a file without such tracks from one never probed.
    if (m_bProbed)
    {
        facts.audioTracks = m_Probe.audioCodecs;
        facts.subtitleTracks = m_Probe.subtitleCodecs;
        facts.otherTracks = m_Probe.otherStreams;
    }
    return facts;
}
