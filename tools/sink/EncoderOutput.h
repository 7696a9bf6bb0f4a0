// Outputs that ffmpeg encodes (.mp4, .mkv, .mov, .webm) and the stream on
// standard output (-o -): the filter's frames go to ffmpeg as NUT through a
// pipe, each with its time, and ffmpeg adds the input's audio. A file is
// written under a temporary name and moved into place when ffmpeg has
// finished it. Without ffmpeg the stream is written by the tool itself. The
// frames go into the pipe from a thread of its own, so that the stream does
// not wait on each write; a write that fails stops the stream at the next
// frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FfmpegCommands.h"
#include "FrameObserver.h"
#include "FrameWriteQueue.h"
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
    // launcher the stream goes straight to standard output. hAbort (the
    // sink's, set as the graph stops) ends a wait for the writer thread.
    ToolResult Begin(CChildLauncher *pLauncher, const std::wstring &ffmpeg, EncoderPlan plan,
                     const VideoGeometry &geometry, uint32_t rateNum, uint32_t rateDen, HANDLE hAbort);
    HRESULT OnFrame(const FrameView &frame) override;
    // The video stopped before the input's end: the file's audio is to end
    // where its last frame ends, not run on to the input's end.
    void EndAudioWithVideo() { m_bCutAudio = true; }
    // Writes the frames still queued, ends the stream and waits for ffmpeg
    // to finish. Commit does this first when it was not called.
    ToolResult EndStream();
    // Ends the stream (EndStream), and moves the file into place. The
    // reason in words when ffmpeg failed or stopped taking frames.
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
    // The writer thread's queue: at most this many bytes, 2 to 4 frames.
    static constexpr size_t kQueuedBytes = 32u << 20;
    static constexpr size_t kMaxQueuedFrames = 4;

    class CHandleSink : public qx::nut::IByteSink
    {
      public:
        HANDLE hPipe = INVALID_HANDLE_VALUE;
        bool Write(const void *pData, size_t cb) override;
    };
    ToolResult EndEncoder(bool bAbort);
    // Packed top-down rows, as the stream carries them.
    void Pack(const FrameView &frame, uint8_t *pDest) const;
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
    CFrameWriteQueue m_Writer; // declared after the muxer it writes into: stopped first
    HANDLE m_hAbort = nullptr;
    VideoGeometry m_Geometry;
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
    ToolResult m_ended; // what EndStream found
};
