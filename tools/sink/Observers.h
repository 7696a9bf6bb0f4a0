// The frame observers the tool attaches to its tap and sink: the AVI file,
// the PNG snapshots and the quality measure against the built-in clip.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AviWriter.h"
#include "FrameObserver.h"
#include "FrameRate.h"
#include "FrameWorkers.h"
#include "SnapshotOptions.h"
#include "PngWriter.h"
#include "Psnr.h"
#include "StagedFile.h"
#include "SyntheticScene.h"

class CInputTap;

// The output AVI, written under a temporary name and moved into place by
// Commit. The frames go to the file from a thread of its own, so that the
// stream does not wait for each write; a write that fails stops the stream at
// the next frame.
class CAviOutput : public IFrameObserver
{
  public:
    ToolResult Open(const std::wstring &path, bool overwrite);
    // The frame layout and rate (rate/scale frames per second) of the output.
    ToolResult Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale);
    HRESULT OnFrame(const FrameView &frame) override;
    // The rate Commit writes, when it differs from Begin's (after the frames
    // queued so far are written, as the writer thread uses the writer).
    void SetFrameRate(uint32_t rate, uint32_t scale)
    {
        if (!m_pWriter)
            return;
        (void)m_Writer.Drain(); // a failure is reported by Commit
        m_pWriter->SetFrameRate(rate, scale);
        if (rate && scale)
            m_rate = static_cast<double>(rate) / scale;
    }
    // The frames per second the file states (0 before Begin).
    double FrameRate() const { return m_rate; }
    // Writes the frames still queued and completes the file; it then replaces the target.
    ToolResult Commit();
    void Discard();
    // Why the last frame was refused.
    const ToolResult &Failure() const { return m_failure; }

  private:
    ToolResult WriteFailure(HRESULT hr) const;

    CStagedFile m_File;
    std::unique_ptr<CAviWriter> m_pWriter;
    CFrameWorkers m_Writer; // declared after the writer it uses: stopped first
    ToolResult m_failure;
    double m_rate = 0;
};

// PNG snapshots of chosen output frames, each with the input frame it was
// made from when an input pattern is given.
class CSnapshotTaker : public IFrameObserver
{
  public:
    CSnapshotTaker(const SnapshotOptions &options, CSnapshotWriter *pWriter, const CInputTap *pTap,
                   HANDLE hAbort)
        : m_Options(options)
        , m_pWriter(pWriter)
        , m_pTap(pTap)
        , m_hAbort(hAbort)
    {
    }
    HRESULT OnFrame(const FrameView &frame) override;
    // Output snapshots whose input frame could not be found.
    uint64_t Unpaired() const { return m_nUnpaired; }

  private:
    SnapshotOptions m_Options;
    CSnapshotWriter *m_pWriter;
    const CInputTap *m_pTap;
    HANDLE m_hAbort;
    uint64_t m_nUnpaired = 0;
};

// PSNR of frames against the clean scene at their time stamps, each clean
// frame made again a row at a time, on threads of its own.
class CSceneQuality : public IFrameObserver
{
  public:
    CSceneQuality(const qx::tool::CSyntheticScene &scene, FrameRate rate);
    HRESULT OnFrame(const FrameView &frame) override;
    // Waits for the frames still being measured.
    void Finish() { m_Workers.Drain(); }
    double Decibels() const;
    uint64_t Frames() const;

  private:
    const qx::tool::CSyntheticScene &m_Scene;
    FrameRate m_Rate;
    CFrameWorkers m_Workers;
    mutable std::mutex m_lock; // the result is read on the main thread
    qx::tool::CPsnrMeter m_Meter;
};
