/*
 * Three observers that do their work on frames away from the streaming thread where they can.
 * CAviOutput queues kept frames for one thread that writes the AVI file, and needs Open, Begin,
 * the frames and then Commit or Discard in that order. CSnapshotTaker submits chosen output
 * frames, and the input frames that match them, to a PNG writer. CSceneQuality measures frames
 * against a synthetic scene on two threads that share one meter.
 */
#include "Observers.h"

#include "FileNamePattern.h"
#include "InputTap.h"
#include "TextOut.h"

ToolResult CAviOutput::Open(const std::wstring &path, bool overwrite)
{
    return m_File.Open(path, overwrite);
}

ToolResult CAviOutput::WriteFailure(HRESULT hr) const
{
    return ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls", m_File.Target().c_str(),
                                          DescribeHResult(hr).c_str()));
}

ToolResult CAviOutput::Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale)
{
    // Checked before a writer exists, so an oversized format fails before a frame is taken.
    if (geometry.frameSize > CAviWriter::kMaxFrameBytes)
        return ToolResult(
            kExitOutput,
            Format(L"%ls: frames of %dx%d take %.0f MiB, more than an AVI file's chunks can hold "
                   L"(%.0f MiB); write .mkv instead (--codec ffv1 keeps every byte)",
                   m_File.Target().c_str(), geometry.width, geometry.Rows(),
                   geometry.frameSize / (1024.0 * 1024.0), CAviWriter::kMaxFrameBytes / (1024.0 * 1024.0)));
    m_pWriter = std::make_unique<CAviWriter>(m_File.Handle());
    HRESULT hr = m_pWriter->Begin(geometry, rate, scale);
    if (FAILED(hr))
        return WriteFailure(hr);
    m_rate = static_cast<double>(rate) / scale;
    // One thread: the frames go to the file in the order they came.
    m_Writer.Start(1, [this](const FrameView &frame) { return m_pWriter->WriteFrame(frame.pData); });
    return ToolResult::Ok();
}

HRESULT CAviOutput::OnFrame(const FrameView &frame)
{
    if (!m_pWriter)
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // The push returns before the frame is written, so a write error comes back with a later frame
    // or in Commit.
    if (frame.pKeeper)
        hr = m_Writer.Push(frame, frame.pKeeper->Get());
    else
    {
        // Nowhere to keep it: written here, after the frames before it.
        hr = m_Writer.Drain();
        if (SUCCEEDED(hr))
            hr = m_pWriter->WriteFrame(frame.pData);
    }
    if (FAILED(hr) && m_failure.IsOk()) // keep the first reason
        m_failure = WriteFailure(hr);
    return hr;
}

ToolResult CAviOutput::Commit()
{
    if (!m_pWriter)
        return ToolResult(kExitFailure, L"internal error: the output file was not begun");
    // The frames must all be in the file before Finish completes it, and Finish is skipped when
    // one of them failed.
    HRESULT hr = m_Writer.Drain();
    m_Writer.Stop(false);
    if (SUCCEEDED(hr))
        hr = m_pWriter->Finish();
    if (FAILED(hr))
        return WriteFailure(hr);
    return m_File.Commit();
}

void CAviOutput::Discard()
{
    // The thread writes through the file's handle, so it has to end before the file is discarded.
    m_Writer.Stop(true);
    m_File.Discard();
}

HRESULT CSnapshotTaker::OnFrame(const FrameView &frame)
{
    if (!m_Options.Selected(frame.index))
        return S_OK;
    HRESULT hr =
        m_pWriter->Submit(CFileNamePattern::Expand(m_Options.outputPattern, frame.index), *frame.pGeometry,
                          frame.pData, frame.pKeeper ? frame.pKeeper->Get() : nullptr, m_hAbort);
    // Results other than S_OK end here, S_FALSE included, so an input picture is not submitted
    // when its output picture was not.
    if (hr != S_OK || m_Options.inputPattern.empty())
        return hr;
    // The input frame is looked up by time, so an output frame without one cannot be paired. It is
    // counted in m_nUnpaired and the stream goes on.
    const uint8_t *pInput = frame.bHasTime && m_pTap ? m_pTap->CurrentFrame(frame.tStart) : nullptr;
    if (!pInput)
    {
        ++m_nUnpaired;
        return S_OK;
    }
    // The input frame is the one the tap is passing on right now: copied.
    return m_pWriter->Submit(CFileNamePattern::Expand(m_Options.inputPattern, frame.index),
                             m_pTap->Geometry(), pInput, nullptr, m_hAbort);
}

CSceneQuality::CSceneQuality(const qx::tool::CSyntheticScene &scene, FrameRate rate)
    : m_Scene(scene)
    , m_Rate(rate)
{
    // Two threads: each makes the clean frame again as it measures, which
    // takes longer than the stream spends on a frame.
    m_Workers.Start(2, [this](const FrameView &frame) {
        const VideoGeometry &g = *frame.pGeometry;
        // The slow comparison runs outside the lock, so both threads can measure at once; only the
        // adding to the meter takes turns.
        const uint64_t squared = m_Scene.SquaredErrorToClean(m_Rate.FrameAt(frame.tStart), frame.pData);
        std::lock_guard<std::mutex> lock(m_lock);
        m_Meter.AddSquaredError(squared,
                                static_cast<uint64_t>(g.RowBytes()) * static_cast<uint64_t>(g.Rows()));
        return S_OK;
    });
}

HRESULT CSceneQuality::OnFrame(const FrameView &frame)
{
    const VideoGeometry &g = *frame.pGeometry;
    if (!frame.bHasTime || g.frameSize != m_Scene.FrameSize() || g.TopDown())
        return S_OK; // not a frame of the clip as it was made
    // The measuring happens after this call returns, so a frame that cannot be kept is refused.
    if (!frame.pKeeper)
        return E_UNEXPECTED;
    return m_Workers.Push(frame, frame.pKeeper->Get());
}

double CSceneQuality::Decibels() const
{
    // The workers may still be adding. The value covers the frames measured so far, not those
    // still queued.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Meter.Decibels();
}

uint64_t CSceneQuality::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Meter.Frames();
}
