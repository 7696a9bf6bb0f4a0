// ffmpeg as the decoder in front of the graph: started on the input, its
// NUT stream read from a pipe (raw BGR24 or 8-bit gray frames, the input's
// own time stamps), its log read at the end for what it could not decode.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "FfmpegCommands.h"
#include "NutDemuxer.h"
#include "RawFrameReader.h"
#include "ToolResult.h"

class CFfmpegReader : public IRawFrameReader
{
  public:
    CFfmpegReader(CChildLauncher &launcher, std::wstring ffmpeg);
    ~CFfmpegReader();

    // Starts the decoder and reads the stream's headers. hInterrupt ends the
    // wait for them. probe supplies the frame rate when the stream does not.
    ToolResult Start(const std::wstring &input, const ImageSequence &sequence, const MediaProbe &probe,
                     HANDLE hInterrupt);
    // The same in two steps, so that the decoder opens the input while the
    // rest of the run is set up: Launch starts it, Open reads the headers.
    ToolResult Launch(const std::wstring &input, const ImageSequence &sequence);
    ToolResult Open(const MediaProbe &probe, HANDLE hInterrupt);

    const RawVideoInfo &Info() const override { return m_Info; }
    HRESULT ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart) override;
    void Cancel() override;

    // Waits for the decoder (ending it when the run stopped early) and
    // reads its log. The counts are known after this.
    void Finish(bool bStoppedEarly);
    const FfmpegCounts &Counts() const { return m_Counts; }
    // Why frames stopped coming before the end, in words; empty when they did not.
    const std::wstring &Failure() const { return m_failure; }
    // ffmpeg's own error lines, for the user.
    const std::vector<std::wstring> &Errors() const { return m_errors; }
    int ExitCode() const { return m_nExitCode; }

  private:
    class CPipeSource : public qx::nut::IByteSource
    {
      public:
        HANDLE hPipe = INVALID_HANDLE_VALUE;
        bool Read(void *pData, size_t cb, size_t *pRead) override;
    };

    CChildLauncher &m_Launcher;
    std::wstring m_ffmpeg;
    std::wstring m_input;
    std::wstring m_logFile;
    std::unique_ptr<CChildProcess> m_pChild;
    CPipeSource m_Pipe;
    std::unique_ptr<qx::nut::CDemuxer> m_pDemuxer;
    RawVideoInfo m_Info;
    FfmpegCounts m_Counts;
    std::wstring m_failure;
    std::vector<std::wstring> m_errors;
    int m_nExitCode = 0;
    volatile LONG m_bCancelled = 0;
    bool m_bFinished = false;
};
