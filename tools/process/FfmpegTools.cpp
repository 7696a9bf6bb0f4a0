#include "FfmpegTools.h"

#include <cwctype>

#include "TextOut.h"

namespace
{

bool EndsWithExe(const std::wstring &path)
{
    if (path.size() < 4)
        return false;
    std::wstring tail = path.substr(path.size() - 4);
    for (wchar_t &c : tail)
        c = static_cast<wchar_t>(towlower(c));
    return tail == L".exe";
}

} // namespace

bool WaitForChild(CChildProcess &child, HANDLE hInterrupt, int *pExitCode)
{
    for (;;)
    {
        if (child.Wait(100, pExitCode))
            return true;
        if (hInterrupt && WaitForSingleObject(hInterrupt, 0) == WAIT_OBJECT_0)
        {
            child.Terminate();
            child.Wait(INFINITE, pExitCode);
            return false;
        }
    }
}

ToolResult CFfmpegTools::Locate(const std::wstring &ffmpegPath, const std::wstring &brokerFolder)
{
    // A Windows ffmpeg.exe is started by the tool itself, under Wine too;
    // Unix programs only by the wrapper's broker.
    if (!brokerFolder.empty() && !EndsWithExe(ffmpegPath))
    {
        ToolResult r = CreateBrokerLauncher(brokerFolder, &m_pLauncher);
        if (!r)
            return r;
    }
    else
        m_pLauncher = CreateWindowsLauncher();

    if (!ffmpegPath.empty())
    {
        if (!m_pLauncher->CheckProgram(ffmpegPath, &m_ffmpeg))
            return ToolResult(kExitFfmpeg, Format(L"--ffmpeg %ls: no such program", ffmpegPath.c_str()));
    }
    else if (!m_pLauncher->FindProgram(L"ffmpeg", &m_ffmpeg))
        m_ffmpeg.clear();
    if (!m_ffmpeg.empty())
    {
        std::wstring probe;
        if (m_pLauncher->CheckProgram(m_pLauncher->Sibling(m_ffmpeg, L"ffprobe"), &probe))
            m_ffprobe = probe;
    }
    return ToolResult::Ok();
}

std::wstring CFfmpegTools::Describe() const
{
    return L"ffmpeg (" + m_ffmpeg + L")";
}

bool CFfmpegTools::RunForText(const std::wstring &program, std::vector<ChildArgument> args,
                              const wchar_t *role, HANDLE hInterrupt, std::wstring *pOutput,
                              std::wstring *pLog, int *pExitCode, ToolResult *pStart)
{
    ChildCommand command;
    command.program = program;
    command.args = std::move(args);
    command.output = ChildOutput::File;
    command.outputFile = m_pLauncher->TemporaryFile(std::wstring(role) + L".txt");
    command.logFile = m_pLauncher->TemporaryFile(std::wstring(role) + L".log");
    command.role = role;
    std::unique_ptr<CChildProcess> child;
    *pStart = m_pLauncher->Start(command, &child);
    if (!*pStart)
        return true;
    const bool ended = WaitForChild(*child, hInterrupt, pExitCode);
    child.reset();
    *pOutput = ReadTextFile(command.outputFile);
    *pLog = ReadTextFile(command.logFile);
    DeleteFileW(command.outputFile.c_str());
    DeleteFileW(command.logFile.c_str());
    return ended;
}

bool CFfmpegTools::VideoEncoders(HANDLE hInterrupt, std::vector<std::wstring> *pNames)
{
    if (!m_bEncodersListed)
    {
        std::wstring text, log;
        int code = 0;
        ToolResult started;
        if (!RunForText(m_ffmpeg, EncoderListArguments(), L"encoders", hInterrupt, &text, &log, &code,
                        &started))
            return false;
        if (started && code == 0)
            m_videoEncoders = ParseEncoderList(text);
        m_bEncodersListed = true;
    }
    *pNames = m_videoEncoders;
    return true;
}

ToolResult CFfmpegTools::Probe(const std::wstring &input, const ImageSequence &sequence, HANDLE hInterrupt,
                               MediaProbe *pProbe)
{
    std::wstring text, log;
    int code = 0;
    ToolResult started;
    const bool ended = RunForText(m_ffprobe, ProbeArguments(input, sequence), L"probe", hInterrupt, &text,
                                  &log, &code, &started);
    if (!started)
        return started;
    if (!ended)
        return ToolResult(kExitInterrupted, L"interrupted");
    std::wstring reason = log;
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
        reason.pop_back();
    if (const size_t nl = reason.rfind(L'\n'); nl != std::wstring::npos)
        reason = reason.substr(nl + 1); // its last word is the one that counts
    if (code != 0 || !ParseProbe(text, pProbe))
        return ToolResult(kExitInput, Format(L"cannot read %ls as video: ffprobe says: %ls", input.c_str(),
                                             reason.empty() ? L"no streams" : reason.c_str()));
    return ToolResult::Ok();
}
