// Children started with CreateProcess: anonymous pipes for the streams, the
// command line quoted argument by argument, and a job object that ends them
// if the tool itself ends.
#include "ChildProcess.h"

#include <mutex>
#include <vector>

#include "CommandLine.h"
#include "Paths.h"
#include "TextOut.h"

namespace
{

// The buffer size suggested for each pipe, 1 MiB. A writer blocks once the buffer is full, so
// whoever holds the other end has to keep reading.
constexpr DWORD kPipeBytes = 1 << 20;
constexpr int kStartAttempts = 3;

// Sole owner of one Win32 handle, closed when it goes out of scope. Both null and
// INVALID_HANDLE_VALUE count as empty, because Win32 calls report failure with one or the other.
class CHandle
{
  public:
    CHandle() = default;
    explicit CHandle(HANDLE h)
        : m_h(h)
    {
    }
    ~CHandle() { Close(); }
    CHandle(const CHandle &) = delete;
    CHandle &operator=(const CHandle &) = delete;
    HANDLE Get() const { return m_h; }
    // For calls that fill in a handle: what was held is closed first, so that overwriting it leaks
    // nothing.
    HANDLE *Put()
    {
        Close();
        return &m_h;
    }
    void Close()
    {
        if (m_h && m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }
    // Gives the handle up without closing it; the caller must close it from now on.
    HANDLE Release()
    {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    bool Valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }

  private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

// One started process with the tool's ends of its pipes. It takes over all three handles; a stream
// that is not a pipe has INVALID_HANDLE_VALUE here, on which closing does nothing.
class CWindowsChild : public CChildProcess
{
  public:
    CWindowsChild(HANDLE hProcess, HANDLE hInput, HANDLE hOutput)
        : m_hProcess(hProcess)
        , m_hInput(hInput)
        , m_hOutput(hOutput)
    {
    }
    ~CWindowsChild() override
    {
        // A wait of 0 ms only asks whether the process has ended. One still running is terminated
        // before its pipes close, so dropping the object never leaves the child behind.
        int code = 0;
        if (!Wait(0, &code))
            Terminate();
        CloseInput();
        CloseOutput();
    }
    HANDLE Input() const override { return m_hInput.Get(); }
    HANDLE Output() const override { return m_hOutput.Get(); }
    // Closing the tool's end is how the child sees the end of its input. A second call is
    // harmless, since the handle is empty by then.
    void CloseInput() override { m_hInput.Close(); }
    void CloseOutput() override { m_hOutput.Close(); }
    bool Wait(DWORD ms, int *pExitCode) override
    {
        // A timeout and a failed wait both give false, and *pExitCode is then left as it was.
        if (WaitForSingleObject(m_hProcess.Get(), ms) != WAIT_OBJECT_0)
            return false;
        DWORD code = 0;
        GetExitCodeProcess(m_hProcess.Get(), &code);
        *pExitCode = static_cast<int>(code);
        return true;
    }
    // Only requests the end, with exit code 1, and returns at once. A caller that needs the
    // process gone, for example to delete its files, has to Wait afterwards.
    void Terminate() override { TerminateProcess(m_hProcess.Get(), 1); }

  private:
    CHandle m_hProcess;
    CHandle m_hInput;
    CHandle m_hOutput;
};

bool IsFile(const std::wstring &path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

class CWindowsLauncher : public CChildLauncher
{
  public:
    CWindowsLauncher()
    {
        // Children end with the tool, however it ends.
        m_hJob = CreateJobObjectW(nullptr, nullptr);
        // The job's handle is not inheritable and is held only here, so its last handle closes
        // with the launcher or with the tool's process, even after a crash. That close kills the
        // children in the job: the launcher must outlive those still needed.
        if (m_hJob)
        {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(m_hJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
    }
    ~CWindowsLauncher() override
    {
        if (m_hJob)
            CloseHandle(m_hJob);
    }

    bool FindProgram(const std::wstring &name, std::wstring *pPath) override
    {
        const std::wstring file = name + L".exe";
        // Beside this program, then the folders of the PATH; never the
        // current folder, which may hold anything.
        std::vector<std::wstring> folders{ProgramFolder()};
        std::vector<wchar_t> path(32768);
        const DWORD cch = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
        // GetEnvironmentVariableW gives 0 for an unset PATH and the needed size for one that does
        // not fit; both become an empty list, which leaves only the program's own folder.
        std::wstring list(path.data(), cch < path.size() ? cch : 0);
        size_t start = 0;
        while (start <= list.size())
        {
            const size_t semi = list.find(L';', start);
            std::wstring folder =
                list.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
            // Quotes come off before the test for empty, so an entry of just two quotes is dropped
            // as well. The search below calls back() on each folder, which an empty one would not
            // allow.
            if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
                folder = folder.substr(1, folder.size() - 2);
            if (!folder.empty() && folder != L".")
                folders.push_back(folder);
            if (semi == std::wstring::npos)
                break;
            start = semi + 1;
        }
        for (const std::wstring &folder : folders)
        {
            const std::wstring candidate = folder + (folder.back() == L'\\' ? L"" : L"\\") + file;
            if (IsFile(candidate))
            {
                *pPath = FullPath(candidate);
                return true;
            }
        }
        return false;
    }

    // Tries the path as given, then with .exe added: C:\ff\ffmpeg finds C:\ff\ffmpeg.exe. The PATH
    // is not searched, and *pPath is set only on success.
    bool CheckProgram(const std::wstring &path, std::wstring *pPath) override
    {
        const std::wstring full = FullPath(path);
        if (IsFile(full))
        {
            *pPath = full;
            return true;
        }
        if (IsFile(full + L".exe"))
        {
            *pPath = full + L".exe";
            return true;
        }
        return false;
    }

    // Puts name in place of the file name and keeps folder and extension: C:\ff\ffmpeg.exe with
    // ffprobe gives C:\ff\ffprobe.exe. A dot before the last slash belongs to a folder, so
    // C:\ff.6\ffmpeg has no extension. Whether the result exists is not checked.
    std::wstring Sibling(const std::wstring &programPath, const std::wstring &name) override
    {
        const size_t slash = programPath.find_last_of(L"\\/");
        const std::wstring folder = slash == std::wstring::npos ? L"" : programPath.substr(0, slash + 1);
        const size_t dot = programPath.find_last_of(L'.');
        const std::wstring extension =
            dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)
                ? programPath.substr(dot)
                : L"";
        return folder + name + extension;
    }

    // Only forms the path and creates nothing. The process id keeps two running tools apart;
    // within one run the same name gives the same file.
    std::wstring TemporaryFile(const std::wstring &name) override
    {
        wchar_t folder[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, folder);
        return Format(L"%lsqxvadd-%lu-%ls", folder, static_cast<unsigned long>(GetCurrentProcessId()),
                      name.c_str());
    }

    ToolResult Start(const ChildCommand &command, std::unique_ptr<CChildProcess> *ppChild) override
    {
        // One start at a time: no other child may inherit this one's pipe ends.
        std::lock_guard<std::mutex> lock(m_lock);
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        // The child's ends close when Start returns, on success too. If the tool kept the write
        // end of the output pipe open, its reads would never see the end of the stream.
        CHandle childIn, childOut, childErr, ourIn, ourOut;
        // Reads the error code before anything else, as formatting the message could change it.
        // Call it directly after the call that failed.
        auto fail = [&](const wchar_t *what) {
            const DWORD error = GetLastError();
            return ToolResult(kExitFfmpeg,
                              Format(L"cannot start %ls (%ls): %ls: %ls", command.program.c_str(),
                                     command.role.c_str(), what, DescribeWin32Error(error).c_str()));
        };
        auto openNul = [&](CHandle &h, DWORD access) {
            *h.Put() = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
            return h.Valid();
        };

        if (command.input == ChildInput::Pipe)
        {
            if (!CreatePipe(childIn.Put(), ourIn.Put(), &inherit, kPipeBytes))
                return fail(L"no pipe");
            // The tool's end must not reach the child: holding a write end of its own input, the
            // child would never see that input end.
            SetHandleInformation(ourIn.Get(), HANDLE_FLAG_INHERIT, 0);
        }
        else if (!openNul(childIn, GENERIC_READ))
            return fail(L"no null device");

        switch (command.output)
        {
        case ChildOutput::Pipe:
            if (!CreatePipe(ourOut.Put(), childOut.Put(), &inherit, kPipeBytes))
                return fail(L"no pipe");
            SetHandleInformation(ourOut.Get(), HANDLE_FLAG_INHERIT, 0);
            break;
        case ChildOutput::Inherit:
            // A duplicate, because the child needs an inheritable handle and closing childOut must
            // not close the tool's own standard output.
            if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                                 childOut.Put(), 0, TRUE, DUPLICATE_SAME_ACCESS))
                return fail(L"no standard output to hand on");
            break;
        // Sharing for reading lets ReadTextFile open the file while the child still writes it. An
        // existing file is emptied.
        case ChildOutput::File:
            *childOut.Put() =
                CreateFileW(command.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (!childOut.Valid())
                return fail(command.outputFile.c_str());
            break;
        case ChildOutput::None:
            if (!openNul(childOut, GENERIC_WRITE))
                return fail(L"no null device");
            break;
        }
        if (!command.logFile.empty())
        {
            *childErr.Put() =
                CreateFileW(command.logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (!childErr.Valid())
                return fail(command.logFile.c_str());
        }
        else if (!openNul(childErr, GENERIC_WRITE))
            return fail(L"no null device");

        std::vector<std::wstring> args;
        for (const ChildArgument &a : command.args)
            args.push_back(a.isPath ? a.Final(a.text) : a.text);
        std::wstring line = JoinCommandLine(command.program, args);
        // CreateProcessW takes at most 32767 characters with the terminating null, so 32766 is the
        // longest line accepted here.
        if (line.empty() || line.size() >= 32767)
            return ToolResult(kExitFfmpeg,
                              Format(L"cannot start %ls (%ls): the command line cannot be formed",
                                     command.program.c_str(), command.role.c_str()));

        // Exactly these three handles are inherited.
        HANDLE inherited[3] = {childIn.Get(), childOut.Get(), childErr.Get()};
        SIZE_T cbList = 0;
        // This first call is expected to fail; it only reports in cbList how many bytes the list
        // needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &cbList);
        std::vector<BYTE> listBytes(cbList);
        auto *pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
        // Without the list the start still goes ahead, but the child then inherits every
        // inheritable handle of the process. The lock and the cleared inherit flags cover the
        // pipes in that case. The list refers to the inherited array, which must stay alive until
        // the process is created.
        const bool bList = InitializeProcThreadAttributeList(pList, 1, 0, &cbList) &&
                           UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof(inherited), nullptr, nullptr);
        STARTUPINFOEXW si = {};
        // The size has to match the flags: the extended structure goes with
        // EXTENDED_STARTUPINFO_PRESENT, the plain one without it.
        si.StartupInfo.cb = bList ? sizeof(si) : sizeof(si.StartupInfo);
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = childIn.Get();
        si.StartupInfo.hStdOutput = childOut.Get();
        si.StartupInfo.hStdError = childErr.Get();
        si.lpAttributeList = bList ? pList : nullptr;
        PROCESS_INFORMATION pi = {};
        // A console of its own without a window: the user's Ctrl+C reaches
        // the tool, which ends the children in order.
        const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                            (bList ? EXTENDED_STARTUPINFO_PRESENT : 0);
        BOOL started = FALSE;
        DWORD error = ERROR_SUCCESS;
        // Under a loaded Wine a start now and then fails with "Internal error"
        // and nothing started; the same start then succeeds. Any other error
        // (not found, access denied) is the answer.
        for (int attempt = 0; attempt < kStartAttempts; ++attempt)
        {
            // CreateProcessW may write into the command line, hence the modifiable buffer.
            // Inheritance must be TRUE even with a handle list, which only narrows it.
            started = CreateProcessW(command.program.c_str(), &line[0], nullptr, nullptr, TRUE, flags,
                                     nullptr, nullptr, &si.StartupInfo, &pi);
            // Kept now, because the cleanup of the list below could change the last error.
            error = GetLastError();
            if (started || error != ERROR_INTERNAL_ERROR)
                break;
            // Pauses of 50, 100 and 150 ms: three failed attempts add 300 ms in all.
            Sleep(50 * (attempt + 1));
        }
        if (bList)
            DeleteProcThreadAttributeList(pList);
        if (!started)
            return ToolResult(kExitFfmpeg, Format(L"cannot start %ls (%ls): %ls", command.program.c_str(),
                                                  command.role.c_str(), DescribeWin32Error(error).c_str()));
        // The child is still suspended, so it joins the job before it runs any code, and processes
        // it starts later belong to the job by default. Resuming has to come after this.
        if (m_hJob)
            AssignProcessToJobObject(m_hJob, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        *ppChild = std::make_unique<CWindowsChild>(pi.hProcess, ourIn.Release(), ourOut.Release());
        return ToolResult::Ok();
    }

  private:
    std::mutex m_lock;
    HANDLE m_hJob = nullptr;
};

} // namespace

std::unique_ptr<CChildLauncher> CreateWindowsLauncher()
{
    return std::make_unique<CWindowsLauncher>();
}

// Reads the beginning of a UTF-8 file, at most maxBytes of it. A file that cannot be opened gives
// the same empty string as an empty one.
std::wstring ReadTextFile(const std::wstring &path, size_t maxBytes)
{
    // Sharing for writing is needed as well: the open would fail while a child still has the file
    // open for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (bytes.size() < maxBytes && ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(h);
    // Whole blocks of 65536 bytes are read, so the last may overshoot: with maxBytes 100000, two
    // full blocks give 131072 bytes, cut back here. A character split by the cut does not fail the
    // conversion, which runs without the strict flag.
    if (bytes.size() > maxBytes)
        bytes.resize(maxBytes);
    // The first call counts the characters, the second converts. For no bytes at all it returns 0,
    // and the text stays empty.
    const int cch = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(cch > 0 ? cch : 0), L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], cch);
    return text;
}
