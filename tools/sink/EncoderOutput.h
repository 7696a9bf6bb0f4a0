// Outputs that ffmpeg encodes (.mp4, .mkv, .mov, .webm) and the stream on
// standard output (-o -): the filter's frames go to ffmpeg as NUT through a
// pipe, each with its time, and ffmpeg adds the input's audio. A file is
// written under a temporary name and moved into place when ffmpeg has
// finished it. Without ffmpeg the stream is written by the tool itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FfmpegCommands.h"
#include "FrameObserver.h"
#include "NutMuxer.h"
#include "StagedFile.h"
#include "ToolResult.h"

class CEncoderOutput : public IFrameObserver
{
  public:
    CEncoderOutput();
    ~CEncoderOutput();

    // The target file (refused when it exists, unless overwrite), or empty
    // for standard output.
    ToolResult Open(const std::wstring &target, bool overwrite);
    // ffmpeg starts with the plan, for frames of `geometry`; without a
    // launcher the stream goes straight to standard output.
    ToolResult Begin(CChildLauncher *pLauncher, const std::wstring &ffmpeg, EncoderPlan plan,
                     const VideoGeometry &geometry, uint32_t rateNum, uint32_t rateDen);
    HRESULT OnFrame(const FrameView &frame) override;
    // The video stopped before the input's end: the file's audio is to end
    // where its last frame ends, not run on to the input's end.
    void EndAudioWithVideo() { m_bCutAudio = true; }
    // Ends the stream, waits for ffmpeg to finish, and moves the file into
    // place. The reason in words when ffmpeg failed.
    ToolResult Commit();
    // After ffmpeg stopped taking frames: waits for it and deletes what it
    // wrote, which lacks the frames it refused. ffmpeg's own words when it
    // failed, else Failure(): an encoder option that ends the output early
    // (t=, fs=, frames:v=) lets ffmpeg exit 0 with frames still coming.
    ToolResult Abandon();
    // Ends ffmpeg and deletes what it wrote.
    void Discard();

    // After Commit: the audio was cut where the video ends (at AudioEnd(), in
    // seconds), or why that failed and the whole audio stayed.
    bool AudioCut() const { return m_bAudioCut; }
    double AudioEnd() const { return static_cast<double>(m_tLast + LastFrameDuration()) / 1e7; }
    const ToolResult &AudioCutFailure() const { return m_audioCut; }

    // Why the last frame was refused.
    const ToolResult &Failure() const { return m_failure; }
    const EncoderPlan &Plan() const { return m_Plan; }
    uint64_t Frames() const { return m_pMuxer ? m_pMuxer->Frames() : 0; }

  private:
    class CHandleSink : public qx::nut::IByteSink
    {
      public:
        HANDLE hPipe = INVALID_HANDLE_VALUE;
        bool Write(const void *pData, size_t cb) override;
    };
    ToolResult EndEncoder(bool bAbort);
    ToolResult StoppedEarly() const;
    // The staged file's audio cut at the end of its last frame (ffmpeg
    // copies the packets); the whole audio stays if that fails.
    ToolResult CutAudio();
    REFERENCE_TIME LastFrameDuration() const;
    // The bytes of `from` over those of `to`, whose file stays the same one.
    static ToolResult CopyInto(const std::wstring &from, const std::wstring &to);
    std::wstring Target() const;

    bool m_bStdout = false;
    CStagedFile m_File;
    EncoderPlan m_Plan;
    std::unique_ptr<CChildProcess> m_pChild;
    std::wstring m_logFile;
    CHandleSink m_Pipe;
    std::unique_ptr<qx::nut::CMuxer> m_pMuxer;
    VideoGeometry m_Geometry;
    std::vector<uint8_t> m_Packed;
    REFERENCE_TIME m_tFrame = 0;
    CChildLauncher *m_pLauncher = nullptr;
    std::wstring m_ffmpeg;
    // The last two frames' times, for where the last one ends.
    REFERENCE_TIME m_tLast = 0, m_tBeforeLast = 0;
    uint64_t m_nFrames = 0;
    bool m_bCutAudio = false;
    bool m_bAudioCut = false;
    ToolResult m_audioCut;
    ToolResult m_failure;
    bool m_bEnded = false;
};
