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
#include "Options.h"
#include "PngWriter.h"
#include "Psnr.h"
#include "StagedFile.h"
#include "SyntheticScene.h"

class CInputTap;

// The output AVI, written under a temporary name and moved into place by Commit.
class CAviOutput : public IFrameObserver
{
public:
    ToolResult Open(const std::wstring &path, bool overwrite);
    // The frame layout and rate (rate/scale frames per second) of the output.
    ToolResult Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale);
    HRESULT OnFrame(const FrameView &frame) override;
    // The rate Commit writes, when it differs from Begin's.
    void SetFrameRate(uint32_t rate, uint32_t scale)
    {
        if (m_pWriter)
            m_pWriter->SetFrameRate(rate, scale);
    }
    // Completes the file; it then replaces the target.
    ToolResult Commit();
    void Discard() { m_File.Discard(); }
    // Why the last frame was refused.
    const ToolResult &Failure() const { return m_failure; }

private:
    CStagedFile m_File;
    std::unique_ptr<CAviWriter> m_pWriter;
    ToolResult m_failure;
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

// The clean frame last made, shared by the input and output measures: an
// output frame usually carries the time of the input frame just measured.
class CCleanFrames
{
public:
    explicit CCleanFrames(const qx::tool::CSyntheticScene &scene)
        : m_Scene(scene)
        , m_Frame(scene.FrameSize())
    {
    }
    size_t FrameSize() const { return m_Frame.size(); }
    // Calls use(frame) with clean frame `index`, made once per index in a row.
    template <class Use> void With(uint64_t index, Use use)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bValid || m_nIndex != index)
        {
            m_Scene.RenderClean(index, m_Frame.data());
            m_nIndex = index;
            m_bValid = true;
        }
        use(m_Frame.data());
    }

private:
    const qx::tool::CSyntheticScene &m_Scene;
    std::mutex m_lock; // the tap and the sink may be on different threads
    std::vector<uint8_t> m_Frame;
    uint64_t m_nIndex = 0;
    bool m_bValid = false;
};

// PSNR of frames against the clean scene at their time stamps.
class CSceneQuality : public IFrameObserver
{
public:
    CSceneQuality(CCleanFrames &clean, FrameRate rate)
        : m_Clean(clean)
        , m_Rate(rate)
    {
    }
    HRESULT OnFrame(const FrameView &frame) override;
    double Decibels() const;
    uint64_t Frames() const;

private:
    CCleanFrames &m_Clean;
    FrameRate m_Rate;
    mutable std::mutex m_lock; // the result is read on the main thread
    qx::tool::CPsnrMeter m_Meter;
};
