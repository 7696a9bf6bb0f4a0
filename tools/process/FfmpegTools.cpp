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

ToolResult CFfmpegTools::Probe(const std::wstring &input, HANDLE hInterrupt, MediaProbe *pProbe)
{
    ChildCommand command;
    command.program = m_ffprobe;
    command.args = ProbeArguments(input);
    command.output = ChildOutput::File;
    command.outputFile = m_pLauncher->TemporaryFile(L"probe.txt");
    command.logFile = m_pLauncher->TemporaryFile(L"probe.log");
    command.role = L"probe";
    std::unique_ptr<CChildProcess> child;
    ToolResult r = m_pLauncher->Start(command, &child);
    if (!r)
        return r;
    int code = 0;
    const bool ended = WaitForChild(*child, hInterrupt, &code);
    child.reset();
    const std::wstring text = ReadTextFile(command.outputFile);
    const std::wstring log = ReadTextFile(command.logFile);
    DeleteFileW(command.outputFile.c_str());
    DeleteFileW(command.logFile.c_str());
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
