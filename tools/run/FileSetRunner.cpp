/*
 * Runs this same program once for each file of a set, several at a time, and sums up the results.
 * Prepare checks and names everything, RunAll polls the children and starts new ones as slots free
 * up, and Conclude prints the totals and picks the exit code. Parent and child talk through
 * temporary files: the child writes its progress, summary and log, and the parent reads them while
 * it runs or after it ends. An Entry goes from Waiting to Running to Ended, or straight to Ended
 * if it cannot be started. All of this happens in one polling loop.
 */
#include "FileSetRunner.h"

#include <algorithm>
#include <sstream>

#include "OptionValues.h"
#include "Progress.h"
#include "SetOptions.h"
#include "SummaryJson.h"
#include "TextOut.h"

namespace
{

// A run keeps about this many processors busy: the decoder, the filter's
// stream, the writer and the encoder.
constexpr uint32_t kProcessorsPerRun = 4;
constexpr DWORD kPollMs = 100;

uint32_t DefaultJobs(uint32_t processors)
{
    // 16 processors give 4 runs; 3 would give 0 by the division, so the result is raised to 1.
    return std::max<uint32_t>(1, processors / kProcessorsPerRun);
}

std::wstring ProgramPath()
{
    // Room for the longest path Windows allows, so the name is not cut short.
    std::vector<wchar_t> path(32768);
    const DWORD cch = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), cch);
}

std::string Trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Reads from the offset to the present end of the file. A file that is missing or cannot be opened
// gives an empty string, which callers take as nothing written yet. Every kind of sharing is
// allowed because the child may still have the file open for writing.
std::string ReadBytes(const std::wstring &path, size_t from)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(from);
    if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN))
    {
        char buffer[16384];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got)
            bytes.append(buffer, got);
    }
    CloseHandle(h);
    return bytes;
}

uint64_t Value(const std::string &block, const char *key)
{
    // The "=" is part of the match, so "frame" does not pick up the "frames_out=" line. A missing
    // key gives 0, the same as a key whose value is 0.
    const std::string prefix = std::string(key) + "=";
    std::istringstream lines(block);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

} // namespace

CFileSetRunner::CFileSetRunner(const RunOptions &options, HANDLE hInterrupt, std::wstring interruptName)
    : m_Options(options)
    , m_hInterrupt(hInterrupt)
    , m_interruptName(std::move(interruptName))
    , m_bInteractive(IsInteractive(Stream::Err))
{
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_start);
}

CFileSetRunner::~CFileSetRunner()
{
    // Runs still going (a failure of the set itself) end as on Ctrl+C.
    SetEvent(m_hInterrupt);
    for (Entry &e : m_Entries)
        if (e.child)
        {
            int code = 0;
            // Waits without a limit, so no child outlives the set. Finish has already reset the
            // child of each run that ended, and those are skipped.
            e.child->Wait(INFINITE, &code);
        }
}

double CFileSetRunner::Seconds() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - m_start.QuadPart) / static_cast<double>(m_frequency.QuadPart);
}

void CFileSetRunner::Line(const std::wstring &text)
{
    // Blanks the progress line first, or the end of a longer one would show behind the new text.
    // Clearing m_cchLine makes the next progress line start afresh.
    if (m_bInteractive && m_cchLine)
        Write(Stream::Err, L"\r" + std::wstring(m_cchLine, L' ') + L"\r");
    m_cchLine = 0;
    WriteLine(Stream::Err, text);
}

ToolResult CFileSetRunner::Run()
{
    ToolResult r = Prepare();
    if (!r)
        return r;
    return Conclude(RunAll());
}

// The order matters: names and report files are checked before the output folder is made, so a
// mistake in the options leaves nothing behind. The launcher and the entries come last, and no
// child starts until RunAll.
ToolResult CFileSetRunner::Prepare()
{
    std::vector<std::wstring> files;
    ToolResult r = ExpandInputs(m_Options.inputs, &files);
    std::vector<SetFile> set;
    if (r)
        r = NameOutputs(m_Options, files, &set);
    if (!r)
        return r;
    // Each output is not its input, and the set's reports are neither.
    for (const SetFile &f : set)
    {
        r = CheckReportFiles(m_Options, f.input, f.output);
        if (!r)
            return r;
    }
    const std::wstring &dir = m_Options.outputDir;
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return ToolResult(kExitOutput, Format(L"--output-dir %ls: the folder cannot be made: %ls",
                                              dir.c_str(), DescribeWin32Error(GetLastError()).c_str()));
    // The "already exists" error is also what a plain file of that name gives, so the attributes
    // decide.
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ToolResult(kExitOutput, Format(L"--output-dir %ls is not a folder", dir.c_str()));
    r = m_Report.Open(m_Options.progressTarget);
    if (!r)
        return r;
    if (!m_Options.brokerFolder.empty())
    {
        r = CreateBrokerLauncher(m_Options.brokerFolder, &m_pLauncher);
        if (!r)
            return r;
    }
    else
        m_pLauncher = CreateWindowsLauncher();

    for (SetFile &f : set)
    {
        Entry e;
        e.file = std::move(f);
        m_Entries.push_back(std::move(e));
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint32_t processors = system.dwNumberOfProcessors;
    // Zero jobs means the user gave no number. The cap at the number of files keeps the line below
    // from announcing more runs than there can be.
    m_nJobs = m_Options.jobs ? m_Options.jobs : DefaultJobs(processors);
    m_nJobs = std::min<uint32_t>(m_nJobs, static_cast<uint32_t>(m_Entries.size()));
    if (!m_Options.quiet)
        Line(Format(L"%zu files, %u at a time (%ls)", m_Entries.size(), m_nJobs,
                    m_Options.jobs ? L"as --jobs says"
                                   : Format(L"%u processors; --jobs N to change", processors).c_str()));
    return ToolResult::Ok();
}

// Returns whether the set was interrupted. Each pass collects ended runs first and starts new ones
// after, so a freed slot is filled in the same pass. After an interrupt nothing new starts, but
// the loop goes on until the running children have ended by themselves.
bool CFileSetRunner::RunAll()
{
    bool bInterrupted = false;
    for (;;)
    {
        // Once seen, the interrupt is remembered here and does not depend on the event staying
        // set.
        bInterrupted = bInterrupted || WaitForSingleObject(m_hInterrupt, 0) == WAIT_OBJECT_0;
        size_t running = 0, waiting = 0;
        for (size_t i = 0; i < m_Entries.size(); ++i)
        {
            Entry &e = m_Entries[i];
            if (e.state == State::Running)
            {
                int code = 0;
                // Read before the exit check, so the figures are fresh for the progress line while
                // the run goes on.
                ReadProgress(e);
                if (e.child->Wait(0, &code))
                {
                    e.exitCode = code;
                    Finish(e);
                }
                else
                    ++running;
            }
        }
        for (size_t i = 0; i < m_Entries.size() && !bInterrupted; ++i)
        {
            Entry &e = m_Entries[i];
            if (e.state != State::Waiting)
                continue;
            if (running >= m_nJobs)
            {
                ++waiting;
                continue;
            }
            ToolResult started = Start(e, i);
            if (started)
                ++running;
            else
            {
                // A run that could not start is recorded like one that failed, and the set goes on
                // with the next file. The slot is still free, so this same pass can fill it.
                e.exitCode = started.Code();
                e.message = started.Message();
                e.state = State::Ended;
                Line(L"failed: " + e.file.input + L": " + e.message);
            }
        }
        ShowProgress(false);
        if (running == 0 && (waiting == 0 || bInterrupted))
            break;
        // An event that stays set would make the wait return at once and the loop spin, so after
        // an interrupt it sleeps instead. Before one, waiting on the event lets an interrupt cut
        // the pause short.
        if (bInterrupted)
            Sleep(kPollMs);
        else
            WaitForSingleObject(m_hInterrupt, kPollMs);
    }
    ShowProgress(true);
    return bInterrupted;
}

// Builds the set's result from the ended entries. The exit code is the largest of theirs, except
// that an interrupt of the set overrides it; entries never started do not count as failures.
ToolResult CFileSetRunner::Conclude(bool bInterrupted)
{
    // The worst exit code is the set's.
    int worst = kExitOk;
    const Counts counts = Count();
    const Entry *pFirstFailure = nullptr;
    for (const Entry &e : m_Entries)
        if (e.state == State::Ended && e.exitCode != kExitOk)
        {
            worst = std::max(worst, e.exitCode);
            // Interrupted runs are passed over, so the message names a file that failed by itself.
            if (!pFirstFailure && e.exitCode != kExitInterrupted)
                pFirstFailure = &e;
        }
    if (bInterrupted)
        worst = kExitInterrupted;
    const ProgressFigures totals = Totals();
    const double seconds = Seconds();
    std::wstring line =
        Format(L"%zu files: %zu done, %zu failed", m_Entries.size(), counts.done, counts.failed);
    if (counts.stopped)
        line += Format(L", %zu stopped", counts.stopped);
    if (counts.notRun)
        line += Format(L", %zu not run", counts.notRun);
    line += Format(L"; frames in %llu, frames out %llu, %.2f s, %.1f frames/s",
                   static_cast<unsigned long long>(totals.framesIn),
                   static_cast<unsigned long long>(totals.framesOut), seconds,
                   seconds > 0 ? totals.framesIn / seconds : 0.0);
    WriteLine(SummaryStream(m_Options), line);

    ToolResult result;
    if (bInterrupted)
        result =
            ToolResult(kExitInterrupted,
                       Format(L"interrupted: %zu files done, %zu stopped, %zu not run; each run that was "
                              L"stopped kept what it wrote, as a single run does",
                              counts.done, counts.stopped, counts.notRun));
    else if (pFirstFailure)
        result = ToolResult(worst, Format(L"%zu of %zu files failed; the first, %ls: %ls", counts.failed,
                                          m_Entries.size(), pFirstFailure->file.input.c_str(),
                                          pFirstFailure->message.c_str()));
    m_Report.End(totals);
    if (!m_Options.summaryJson.empty())
    {
        ToolResult written = WriteSummaryJson(m_Options.summaryJson, SummaryJson(result));
        // A summary that cannot be written becomes the result only when the set succeeded;
        // otherwise the earlier failure is the more useful one to report.
        if (!written && result)
            result = written;
    }
    return result;
}

// Starts one child and moves the entry to Running only when that worked; on failure the state is
// left for RunAll to set. The index in the temporary names keeps runs that go on side by side from
// sharing files.
ToolResult CFileSetRunner::Start(Entry &e, size_t index)
{
    e.progressPath = m_pLauncher->TemporaryFile(Format(L"set-%zu.progress", index));
    e.summaryPath = m_pLauncher->TemporaryFile(Format(L"set-%zu.json", index));
    e.logPath = m_pLauncher->TemporaryFile(Format(L"set-%zu.log", index));
    ChildCommand command;
    command.program = ProgramPath();
    command.tool = true;
    command.role = L"the run of " + e.file.input;
    command.logFile = e.logPath;
    for (const std::wstring &arg : m_Options.runArgs)
        command.args.push_back(ChildArgument{arg, false, std::wstring()});
    // These follow the user's own arguments. The event's name lets an interrupt reach the child
    // directly, and "--" keeps an input whose name begins with a dash from being read as an
    // option.
    for (const std::wstring &arg :
         {std::wstring(L"--quiet"), std::wstring(L"-o"), e.file.output, std::wstring(L"--progress"),
          e.progressPath, std::wstring(L"--summary-json"), e.summaryPath, std::wstring(L"--interrupt-event"),
          m_interruptName, std::wstring(L"--"), e.file.input})
        command.args.push_back(ChildArgument{arg, false, std::wstring()});
    ToolResult r = m_pLauncher->Start(command, &e.child);
    if (!r)
        return r;
    e.state = State::Running;
    e.started = Seconds();
    return ToolResult::Ok();
}

// Takes in what the child has appended since the last call. progressRead is the offset in the
// file, and progressTail holds bytes not yet parsed. If the tail ends in "progress=" without a
// line end, or in a lone "frame=2", it stays there until later bytes complete the block.
void CFileSetRunner::ReadProgress(Entry &e)
{
    const std::string bytes = ReadBytes(e.progressPath, e.progressRead);
    e.progressRead += bytes.size();
    e.progressTail += bytes;
    // The last whole block counts; a block being written waits for its end.
    for (;;)
    {
        size_t end = e.progressTail.find("progress=");
        if (end == std::string::npos)
            return;
        const size_t eol = e.progressTail.find('\n', end);
        if (eol == std::string::npos)
            return;
        const std::string block = e.progressTail.substr(0, eol + 1);
        e.progressTail.erase(0, eol + 1);
        // Each block replaces the figures of the one before, since they are running totals and not
        // increments.
        e.figures.framesIn = Value(block, "frame");
        e.figures.framesOut = Value(block, "frames_out");
        e.figures.framesTotal = Value(block, "frames_total");
        // Microseconds become units of 100 ns: 2,000,000 turns into 20,000,000, or two seconds.
        e.figures.lastInputTime = static_cast<int64_t>(Value(block, "out_time_us")) * 10;
        e.figures.duration = static_cast<int64_t>(Value(block, "duration_us")) * 10;
    }
}

// Called once the child has exited and exitCode is set. It gathers all that the child left in its
// files before deleting them, so anything else wanted from them must be read before that point.
void CFileSetRunner::Finish(Entry &e)
{
    e.state = State::Ended;
    e.seconds = Seconds() - e.started;
    // The child may have written its last block between RunAll's read and its exit, so the file is
    // read once more.
    ReadProgress(e);
    e.summaryJson = Trimmed(ReadBytes(e.summaryPath, 0));
    // Only the outer braces are checked, which drops an empty or cut-off summary; the text between
    // them is not parsed.
    if (e.summaryJson.empty() || e.summaryJson.front() != '{' || e.summaryJson.back() != '}')
        e.summaryJson.clear();
    // The run's own words: its warnings, and the line that says why it failed.
    std::wistringstream lines(ReadTextFile(e.logPath));
    std::wstring text;
    while (std::getline(lines, text))
    {
        if (!text.empty() && text.back() == L'\r')
            text.pop_back();
        // The prefix is 12 characters long. Each such line replaces the one before, so the last
        // one becomes the message, while warnings are passed on as they come.
        if (text.compare(0, 12, L"qxvadd-run: ") == 0)
            e.message = text.substr(12);
        else if (text.compare(0, 9, L"warning: ") == 0)
            Line(e.file.input + L": " + text);
    }
    e.child.reset();
    for (const std::wstring *pPath : {&e.progressPath, &e.summaryPath, &e.logPath})
        DeleteFileW(pPath->c_str());
    if (e.exitCode == kExitOk)
    {
        if (!m_Options.quiet)
            Line(Format(L"done: %ls -> %ls (frames in %llu, out %llu, %.1f s)", e.file.input.c_str(),
                        e.file.output.c_str(), static_cast<unsigned long long>(e.figures.framesIn),
                        static_cast<unsigned long long>(e.figures.framesOut), e.seconds));
        return;
    }
    // Conclude quotes this message for the first failure, so it must not stay empty.
    if (e.message.empty())
        e.message = Format(L"the run ended with exit code %d and said nothing", e.exitCode);
    Line(Format(L"%ls: %ls: %ls (exit code %d)", e.exitCode == kExitInterrupted ? L"stopped" : L"failed",
                e.file.input.c_str(), e.message.c_str(), e.exitCode));
}

void CFileSetRunner::ShowProgress(bool bFinal)
{
    const ProgressFigures t = Totals();
    // The report is updated on every pass, even with --quiet; the limits below apply only to the
    // line on stderr.
    if (!bFinal)
        m_Report.Update(t);
    if (bFinal)
    {
        if (m_bInteractive && m_cchLine)
            Write(Stream::Err, L"\r" + std::wstring(m_cchLine, L' ') + L"\r");
        m_cchLine = 0;
        return;
    }
    if (m_Options.quiet || m_Options.progressTarget == L"pipe:2" || t.elapsed < m_nextLine)
        return;
    // A terminal line is redrawn at most four times a second; redirected output gets a new line at
    // most every five seconds, which keeps logs short.
    m_nextLine = t.elapsed + (m_bInteractive ? 0.25 : 5.0);
    const Counts c = Count();
    // Stopped runs are counted as failed here, unlike in Conclude, and both kinds are part of the
    // files that are done.
    const size_t done = c.done, failed = c.failed + c.stopped;
    std::wstring line = Format(L"files %zu of %zu done", done + failed, m_Entries.size());
    if (failed)
        line += Format(L" (%zu failed)", failed);
    line += Format(L", %zu running; frames in %llu, %.1f frames/s", c.running,
                   static_cast<unsigned long long>(t.framesIn), t.elapsed > 0 ? t.framesIn / t.elapsed : 0.0);
    // The best measure at hand is used: frames if their total is known, else media time, else the
    // share of files that ended.
    const double part = t.framesTotal ? static_cast<double>(t.framesIn) / t.framesTotal
                        : t.duration  ? static_cast<double>(t.lastInputTime) / t.duration
                                      : static_cast<double>(done + failed) / m_Entries.size();
    // The time left assumes a steady pace: 25% after 30 s gives 30 * 0.75 / 0.25 = 90 s. A part of
    // 0 would divide by zero, and one above 1 would give a negative time.
    if (part > 0 && part <= 1)
        line +=
            Format(L", %.0f%%, %ls left", part * 100, FormatDuration(t.elapsed * (1 - part) / part).c_str());
    if (!m_bInteractive)
    {
        WriteLine(Stream::Err, line);
        return;
    }
    const size_t cch = line.size();
    // Spaces cover what is left of a longer line: 60 characters after 80 get 20 spaces. The length
    // kept is the one before padding, so the spaces do not carry over to later lines.
    if (cch < m_cchLine)
        line.append(m_cchLine - cch, L' ');
    m_cchLine = cch;
    Write(Stream::Err, L"\r" + line);
}
