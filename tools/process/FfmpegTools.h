// ffmpeg and ffprobe for a run: where they are, who starts them (the tool
// itself, or under Wine the wrapper's broker), and the probe of an input.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FfmpegCommands.h"

class CFfmpegTools
{
  public:
    CFfmpegTools() = default;
    CFfmpegTools(const CFfmpegTools &) = delete;
    CFfmpegTools &operator=(const CFfmpegTools &) = delete;
    // A probe still running (a run that failed first) is ended.
    ~CFfmpegTools();

    // ffmpegPath (--ffmpeg), else ffmpeg on the PATH (under the wrapper: the
    // Linux PATH, through the broker in brokerFolder). Not finding it is no
    // failure here; an ffmpegPath that is not there is.
    ToolResult Locate(const std::wstring &ffmpegPath, const std::wstring &brokerFolder);
    bool Available() const { return !m_ffmpeg.empty(); }
    bool ProbeAvailable() const { return !m_ffprobe.empty(); }
    const std::wstring &Ffmpeg() const { return m_ffmpeg; }
    CChildLauncher &Launcher() const { return *m_pLauncher; }
    // "ffmpeg (/usr/bin/ffmpeg)": for messages.
    std::wstring Describe() const;

    // ffprobe on the input. kExitInput with ffprobe's own words when it
    // cannot read it; kExitInterrupted when hInterrupt is set meanwhile.
    ToolResult Probe(const std::wstring &input, const ImageSequence &sequence, HANDLE hInterrupt,
                     MediaProbe *pProbe);
    // The same in two steps, so that ffprobe runs while the rest of the run
    // is set up: BeginProbe starts it (a failure: it did not start), EndProbe
    // waits for it and gives Probe's result.
    ToolResult BeginProbe(const std::wstring &input, const ImageSequence &sequence);
    ToolResult EndProbe(HANDLE hInterrupt, MediaProbe *pProbe);
    bool ProbeRunning() const { return m_Probe.child != nullptr; }

    // The names of ffmpeg's video encoders, asked once per run; empty when
    // ffmpeg does not list them. false when hInterrupt was set meanwhile.
    bool VideoEncoders(HANDLE hInterrupt, std::vector<std::wstring> *pNames);
    // Asks for them now, so that the list is there when the encoder is chosen.
    void BeginEncoderList();

  private:
    // A program whose output goes into a file, read once it has ended.
    struct TextRun
    {
        ChildCommand command;
        std::unique_ptr<CChildProcess> child;
    };
    ToolResult StartForText(const std::wstring &program, std::vector<ChildArgument> args, const wchar_t *role,
                            TextRun *pRun);
    // Waits for it to end: false when hInterrupt was set first (it is ended then).
    static bool FinishForText(TextRun *pRun, HANDLE hInterrupt, std::wstring *pOutput, std::wstring *pLog,
                              int *pExitCode);

    std::unique_ptr<CChildLauncher> m_pLauncher;
    std::wstring m_ffmpeg;
    std::wstring m_ffprobe;
    std::vector<std::wstring> m_videoEncoders;
    bool m_bEncodersListed = false;
    TextRun m_EncoderList;
    TextRun m_Probe;
    std::wstring m_probedInput;
};

// Waits for a child to end; false (and the child ended) if hInterrupt is set first.
bool WaitForChild(CChildProcess &child, HANDLE hInterrupt, int *pExitCode);
