/*
 * Finds ffmpeg and ffprobe and runs them for their text output: the probe of an input and the list
 * of video encoders. Locate must come first, as it sets the launcher and the program paths the
 * rest uses. Each run is split into a start and a finish, so the tool can do other work while the
 * child runs; a TextRun holds the child and its command in between. A set child pointer means that
 * a run is still open.
 */
#include "FfmpegTools.h"

#include <cwctype>

#include "TextOut.h"

namespace
{

// False for an empty path as well, so with a broker folder and no path given Locate chooses the
// broker.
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

// Waits in steps of 100 ms and looks at the interrupt between them; hInterrupt may be null. True
// means the child ended by itself, even if the interrupt came during that last step.
bool WaitForChild(CChildProcess &child, HANDLE hInterrupt, int *pExitCode)
{
    for (;;)
    {
        if (child.Wait(100, pExitCode))
            return true;
        if (hInterrupt && WaitForSingleObject(hInterrupt, 0) == WAIT_OBJECT_0)
        {
            child.Terminate();
            // Waits until the terminated child is gone, as the caller goes on to read and delete
            // its files.
            child.Wait(INFINITE, pExitCode);
            return false;
        }
    }
}

CFfmpegTools::~CFfmpegTools()
{
    for (TextRun *pRun : {&m_Probe, &m_EncoderList})
    {
        if (!pRun->child)
            continue;
        // A run that was begun but never finished is stopped first, so the wait is short;
        // FinishForText then removes its temporary files.
        pRun->child->Terminate();
        std::wstring text, log;
        int code = 0;
        (void)FinishForText(pRun, nullptr, &text, &log, &code);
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
        // Only a path the user gave is an error when it fails. A search that finds nothing leaves
        // m_ffmpeg empty and still returns Ok.
        if (!m_pLauncher->CheckProgram(ffmpegPath, &m_ffmpeg))
            return ToolResult(kExitFfmpeg, Format(L"--ffmpeg %ls: no such program", ffmpegPath.c_str()));
    }
    else if (!m_pLauncher->FindProgram(L"ffmpeg", &m_ffmpeg))
        m_ffmpeg.clear();
    if (!m_ffmpeg.empty())
    {
        std::wstring probe;
        // Only the ffprobe beside this ffmpeg is taken; without one, m_ffprobe is not set here.
        if (m_pLauncher->CheckProgram(m_pLauncher->Sibling(m_ffmpeg, L"ffprobe"), &probe))
            m_ffprobe = probe;
    }
    return ToolResult::Ok();
}

std::wstring CFfmpegTools::Describe() const
{
    return L"ffmpeg (" + m_ffmpeg + L")";
}

ToolResult CFfmpegTools::StartForText(const std::wstring &program, std::vector<ChildArgument> args,
                                      const wchar_t *role, TextRun *pRun)
{
    // The command stays in pRun because FinishForText needs its file names. Roles differ between
    // the probe and the encoder list, so both can run at once.
    ChildCommand &command = pRun->command;
    command.program = program;
    command.args = std::move(args);
    command.output = ChildOutput::File;
    command.outputFile = m_pLauncher->TemporaryFile(std::wstring(role) + L".txt");
    command.logFile = m_pLauncher->TemporaryFile(std::wstring(role) + L".log");
    command.role = role;
    return m_pLauncher->Start(command, &pRun->child);
}

bool CFfmpegTools::FinishForText(TextRun *pRun, HANDLE hInterrupt, std::wstring *pOutput, std::wstring *pLog,
                                 int *pExitCode)
{
    const bool ended = WaitForChild(*pRun->child, hInterrupt, pExitCode);
    // Released before the files are read and deleted; this also marks the run as free for a new
    // start.
    pRun->child.reset();
    *pOutput = ReadTextFile(pRun->command.outputFile);
    *pLog = ReadTextFile(pRun->command.logFile);
    DeleteFileW(pRun->command.outputFile.c_str());
    DeleteFileW(pRun->command.logFile.c_str());
    return ended;
}

void CFfmpegTools::BeginEncoderList()
{
    // Nothing to do when the list is known, already on its way, or there is no ffmpeg. A failed
    // start is ignored, as VideoEncoders tries again.
    if (m_bEncodersListed || m_EncoderList.child || m_ffmpeg.empty())
        return;
    (void)StartForText(m_ffmpeg, EncoderListArguments(), L"encoders", &m_EncoderList);
}

bool CFfmpegTools::VideoEncoders(HANDLE hInterrupt, std::vector<std::wstring> *pNames)
{
    if (!m_bEncodersListed)
    {
        if (!m_EncoderList.child &&
            !StartForText(m_ffmpeg, EncoderListArguments(), L"encoders", &m_EncoderList))
            m_EncoderList.child.reset(); // not started: no list
        std::wstring text, log;
        int code = 0;
        if (m_EncoderList.child)
        {
            // Interrupted: m_bEncodersListed stays false, so a later call starts afresh.
            if (!FinishForText(&m_EncoderList, hInterrupt, &text, &log, &code))
                return false;
            if (code == 0)
                m_videoEncoders = ParseEncoderList(text);
        }
        // Set after a failure too, so an empty list is remembered and ffmpeg is not run again for
        // it.
        m_bEncodersListed = true;
    }
    *pNames = m_videoEncoders;
    return true;
}

ToolResult CFfmpegTools::Probe(const std::wstring &input, const ImageSequence &sequence, HANDLE hInterrupt,
                               MediaProbe *pProbe)
{
    ToolResult r = BeginProbe(input, sequence);
    return r ? EndProbe(hInterrupt, pProbe) : r;
}

ToolResult CFfmpegTools::BeginProbe(const std::wstring &input, const ImageSequence &sequence)
{
    // Kept for the message in EndProbe, which is not given the input.
    m_probedInput = input;
    return StartForText(m_ffprobe, ProbeArguments(input, sequence), L"probe", &m_Probe);
}

ToolResult CFfmpegTools::EndProbe(HANDLE hInterrupt, MediaProbe *pProbe)
{
    if (!m_Probe.child)
        return ToolResult(kExitFailure, L"ffprobe was not started");
    std::wstring text, log;
    int code = 0;
    if (!FinishForText(&m_Probe, hInterrupt, &text, &log, &code))
        return ToolResult(kExitInterrupted, L"interrupted");
    std::wstring reason = log;
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
        reason.pop_back();
    // "a\nb\n" is trimmed to "a\nb" and then gives "b".
    if (const size_t nl = reason.rfind(L'\n'); nl != std::wstring::npos)
        reason = reason.substr(nl + 1); // its last word is the one that counts
    // The text is parsed only after exit code 0. Output without streams fails as well, and an
    // empty log then reads "no streams".
    if (code != 0 || !ParseProbe(text, pProbe))
        return ToolResult(kExitInput,
                          Format(L"cannot read %ls as video: ffprobe says: %ls", m_probedInput.c_str(),
                                 reason.empty() ? L"no streams" : reason.c_str()));
    return ToolResult::Ok();
}
