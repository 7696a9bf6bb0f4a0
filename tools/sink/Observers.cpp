#include "Observers.h"

#include "FileNamePattern.h"
#include "InputTap.h"
#include "TextOut.h"

ToolResult CAviOutput::Open(const std::wstring &path, bool overwrite)
{
    return m_File.Open(path, overwrite);
}

ToolResult CAviOutput::Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale)
{
    m_pWriter = std::make_unique<CAviWriter>(m_File.Handle());
    HRESULT hr = m_pWriter->Begin(geometry, rate, scale);
    if (FAILED(hr))
        return ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls",
                                              m_File.Target().c_str(), DescribeHResult(hr).c_str()));
    return ToolResult::Ok();
}

HRESULT CAviOutput::OnFrame(const FrameView &frame)
{
    if (!m_pWriter)
        return E_UNEXPECTED;
    HRESULT hr = m_pWriter->WriteFrame(frame.pData);
    if (FAILED(hr) && m_failure.IsOk()) // keep the first reason
        m_failure = ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls",
                                                   m_File.Target().c_str(), DescribeHResult(hr).c_str()));
    return hr;
}

ToolResult CAviOutput::Commit()
{
    if (!m_pWriter)
        return ToolResult(kExitFailure, L"internal error: the output file was not begun");
    HRESULT hr = m_pWriter->Finish();
    if (FAILED(hr))
        return ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls",
                                              m_File.Target().c_str(), DescribeHResult(hr).c_str()));
    return m_File.Commit();
}

HRESULT CSnapshotTaker::OnFrame(const FrameView &frame)
{
    if (!m_Options.Selected(frame.index))
        return S_OK;
    HRESULT hr = m_pWriter->Submit(CFileNamePattern::Expand(m_Options.outputPattern, frame.index),
                                   *frame.pGeometry, frame.pData, m_hAbort);
    if (hr != S_OK || m_Options.inputPattern.empty())
        return hr;
    const uint8_t *pInput = frame.bHasTime && m_pTap ? m_pTap->CurrentFrame(frame.tStart) : nullptr;
    if (!pInput)
    {
        ++m_nUnpaired;
        return S_OK;
    }
    return m_pWriter->Submit(CFileNamePattern::Expand(m_Options.inputPattern, frame.index),
                             m_pTap->Geometry(), pInput, m_hAbort);
}

HRESULT CSceneQuality::OnFrame(const FrameView &frame)
{
    const VideoGeometry &g = *frame.pGeometry;
    if (!frame.bHasTime || g.frameSize != m_Clean.FrameSize() || g.TopDown())
        return S_OK; // not a frame of the clip as it was made
    m_Clean.With(m_Rate.FrameAt(frame.tStart), [&](const uint8_t *pClean) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_Meter.Add(frame.pData, pClean, g.RowBytes(), static_cast<size_t>(g.Rows()), g.stride);
    });
    return S_OK;
}

double CSceneQuality::Decibels() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Meter.Decibels();
}

uint64_t CSceneQuality::Frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Meter.Frames();
}
