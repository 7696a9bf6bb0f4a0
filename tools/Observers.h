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

// PSNR of frames against the clean scene at their time stamps.
class CSceneQuality : public IFrameObserver
{
  public:
    CSceneQuality(const qx::tool::CSyntheticScene &scene, FrameRate rate)
        : m_Scene(scene)
        , m_Rate(rate)
        , m_Clean(scene.FrameSize())
    {
    }
    HRESULT OnFrame(const FrameView &frame) override;
    double Decibels() const;
    uint64_t Frames() const;

  private:
    const qx::tool::CSyntheticScene &m_Scene;
    FrameRate m_Rate;
    std::vector<uint8_t> m_Clean;
    mutable std::mutex m_lock; // the result is read on the main thread
    qx::tool::CPsnrMeter m_Meter;
};
