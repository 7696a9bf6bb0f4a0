// Children started for the tool, under Wine, by the Linux wrapper's broker
// (scripts/process-broker.py): requests go as JSON lines through one FIFO in
// the broker's folder, answers come back as text lines through another, and
// the child's streams are FIFOs the broker makes there, with a 1 MiB buffer.
#include "ChildProcess.h"

#include <memory>
#include <mutex>

#include "TextOut.h"

namespace
{

// Measures with a first call and fills with a second. The length is passed explicitly, so no
// terminating null is counted; empty text or a failed conversion gives an empty string.
std::string Utf8(const std::wstring &text)
{
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    std::string bytes(static_cast<size_t>(cb > 0 ? cb : 0), '\0');
    if (cb > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], cb, nullptr,
                            nullptr);
    return bytes;
}

// The reverse of Utf8, with the same two calls and the same empty result on failure.
std::wstring Wide(const std::string &bytes)
{
    const int cch = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(cch > 0 ? cch : 0), L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], cch);
    return text;
}

std::string Json(const std::wstring &text)
{
    std::string out = "\"";
    for (unsigned char c : Utf8(text))
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// A Windows path as the Unix programs see it: Wine knows the mapping.
std::wstring UnixPath(const std::wstring &path)
{
    using ToUnixFn = char *(CDECL *)(const WCHAR *);
    // Looked up once and kept. Where kernel32 lacks this function, paths are returned unchanged.
    static const auto pToUnix = reinterpret_cast<ToUnixFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!pToUnix)
        return path;
    std::vector<wchar_t> full(32768);
    // When the buffer is too small the call returns the size it needs, so a result not below the
    // buffer's size is no valid length and the path is used as given.
    const DWORD cch = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    const std::wstring absolute = cch && cch < full.size() ? std::wstring(full.data(), cch) : path;
    char *pUnix = pToUnix(absolute.c_str());
    if (!pUnix)
    {
        // Wildcards (an image sequence's) are no name Wine converts: its
        // folder is, and the last part stays as it is.
        const size_t slash = absolute.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 == absolute.size())
            return path;
        // Goes one call deep at most: the folder ends in a backslash, so if it cannot be converted
        // either, the inner call returns it unchanged and the test below gives up. If the folder
        // of img*.png becomes /clips/, the result is /clips/img*.png.
        const std::wstring folder = UnixPath(absolute.substr(0, slash + 1));
        if (folder == absolute.substr(0, slash + 1))
            return path;
        return folder + (folder.empty() || folder.back() == L'/' ? L"" : L"/") + absolute.substr(slash + 1);
    }
    std::wstring unix = Wide(pUnix);
    // Wine allocates the name on the process heap and leaves it to the caller to free.
    HeapFree(GetProcessHeap(), 0, pUnix);
    return unix;
}

// A FIFO opened for writing only. Wine's CreateFile asks for read access too
// and so opens it for reading and writing: the tool would then be a reader
// of its own pipe, and a child that ended would never show as a broken pipe
// (writes would wait for ever once the buffer is full). The native call
// asks for exactly what it needs.
HANDLE OpenForWritingOnly(const std::wstring &path)
{
    using NtCreateFileFn = LONG(NTAPI *)(HANDLE *, ACCESS_MASK, void *, void *, LARGE_INTEGER *, ULONG, ULONG,
                                         ULONG, ULONG, void *, ULONG);
    // Local declarations of the structures NtCreateFile takes; the order and sizes of the fields
    // must match the native ones.
    struct UnicodeString
    {
        USHORT Length, MaximumLength;
        PWSTR Buffer;
    };
    struct ObjectAttributes
    {
        ULONG Length;
        HANDLE RootDirectory;
        UnicodeString *ObjectName;
        ULONG Attributes;
        PVOID SecurityDescriptor, SecurityQualityOfService;
    };
    struct IoStatusBlock
    {
        union {
            LONG Status;
            PVOID Pointer;
        };
        ULONG_PTR Information;
    };
    constexpr ULONG kObjCaseInsensitive = 0x40, kFileOpen = 1, kSynchronousNonAlert = 0x20,
                    kNonDirectory = 0x40;
    const auto pNtCreateFile = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (!pNtCreateFile)
        return INVALID_HANDLE_VALUE;
    // The native call takes object manager names, not DOS paths, hence the prefix. Nothing here
    // resolves a relative path, so the path must be absolute.
    std::wstring ntPath = L"\\??\\" + path;
    // Both lengths are in bytes, not characters, and leave out the terminating null.
    UnicodeString name = {static_cast<USHORT>(ntPath.size() * sizeof(wchar_t)),
                          static_cast<USHORT>(ntPath.size() * sizeof(wchar_t)), &ntPath[0]};
    ObjectAttributes attributes = {sizeof(attributes), nullptr, &name, kObjCaseInsensitive, nullptr, nullptr};
    IoStatusBlock io = {};
    HANDLE h = INVALID_HANDLE_VALUE;
    // SYNCHRONIZE goes with the synchronous option, which the call refuses without it. That option
    // makes a plain WriteFile on the handle return when the write is done.
    const LONG status = pNtCreateFile(&h, FILE_WRITE_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpen,
                                      kSynchronousNonAlert | kNonDirectory, nullptr, 0);
    // An NTSTATUS with its top bit set, negative as a LONG, is a warning or an error.
    return status >= 0 ? h : INVALID_HANDLE_VALUE;
}

// The request and answer FIFOs, shared by every child; one exchange at a time.
class CBrokerChannel
{
  public:
    ~CBrokerChannel()
    {
        if (m_hRequests != INVALID_HANDLE_VALUE)
            CloseHandle(m_hRequests);
        if (m_hReplies != INVALID_HANDLE_VALUE)
            CloseHandle(m_hReplies);
    }

    ToolResult Open(const std::wstring &folder)
    {
        m_folder = folder;
        m_hRequests = OpenForWritingOnly(folder + L"\\requests");
        m_hReplies = CreateFileW((folder + L"\\replies").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // If one of the two did open, the destructor closes it.
        if (m_hRequests == INVALID_HANDLE_VALUE || m_hReplies == INVALID_HANDLE_VALUE)
            return ToolResult(
                kExitFfmpeg,
                Format(L"--process-broker %ls: the wrapper's broker cannot be reached", folder.c_str()));
        return ToolResult::Ok();
    }

    const std::wstring &Folder() const { return m_folder; }

    // Sends one request line and returns the answer line; empty when the
    // broker is gone.
    std::string Exchange(const std::string &request)
    {
        // Held from the write to the end of the answer: answers carry no id and are matched to
        // requests by order alone, so two threads could otherwise take each other's. A caller may
        // therefore wait for another thread's exchange to finish.
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string line = request + "\n";
        DWORD written = 0;
        if (!WriteFile(m_hRequests, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
            written != line.size())
            return std::string();
        std::string answer;
        char c = 0;
        DWORD got = 0;
        // Reads one byte at a time so that nothing after the line feed is taken from the pipe. A
        // read that succeeds with no bytes is the end of the stream and ends the loop as a failure
        // does.
        while (ReadFile(m_hReplies, &c, 1, &got, nullptr) && got == 1)
        {
            // An empty string tells callers that the broker is gone, so a blank answer line is
            // replaced by an error text.
            if (c == '\n')
                return answer.empty() ? std::string("error empty answer") : answer;
            answer += c;
        }
        return std::string();
    }

  private:
    std::mutex m_lock;
    std::wstring m_folder;
    HANDLE m_hRequests = INVALID_HANDLE_VALUE;
    HANDLE m_hReplies = INVALID_HANDLE_VALUE;
};

// One started program, known to the broker by its id. It owns its pipe handles and shares the
// channel, which thus stays open while a child exists, even after the launcher is destroyed.
class CBrokerChild : public CChildProcess
{
  public:
    CBrokerChild(std::shared_ptr<CBrokerChannel> channel, std::string id, HANDLE hInput, HANDLE hOutput)
        : m_pChannel(std::move(channel))
        , m_id(std::move(id))
        , m_hInput(hInput)
        , m_hOutput(hOutput)
    {
    }
    ~CBrokerChild() override
    {
        int code = 0;
        // A wait of 0 ms asks once whether the child has ended, and asks nothing if that is
        // already known. The id is forgotten last, since the kill request still needs it.
        if (!Wait(0, &code))
            Terminate();
        CloseInput();
        CloseOutput();
        m_pChannel->Exchange("{\"op\":\"forget\",\"id\":\"" + m_id + "\"}");
    }
    HANDLE Input() const override { return m_hInput; }
    HANDLE Output() const override { return m_hOutput; }
    void CloseInput() override { Close(m_hInput); }
    void CloseOutput() override { Close(m_hOutput); }
    bool Wait(DWORD ms, int *pExitCode) override
    {
        // The first exit code is kept, so later calls return it without asking the broker, and a
        // wait after the end still succeeds.
        if (m_bEnded)
        {
            *pExitCode = m_nExitCode;
            return true;
        }
        // The broker waits at most a second per request: longer waits are
        // several requests, so that a stop never waits for a slow child.
        DWORD left = ms;
        for (;;)
        {
            // A wait of 2500 ms becomes requests of 1000, 1000 and 500; a wait of 0 still sends
            // one.
            const DWORD slice = left < 1000 ? left : 1000;
            const std::string answer = m_pChannel->Exchange("{\"op\":\"wait\",\"id\":\"" + m_id +
                                                            "\",\"ms\":" + std::to_string(slice) + "}");
            // Tests for the prefix: "exit 3" gives the code 3. An answer that is neither this nor
            // empty, an error text included, counts as still running.
            if (answer.rfind("exit ", 0) == 0)
            {
                m_bEnded = true;
                m_nExitCode = atoi(answer.c_str() + 5);
                *pExitCode = m_nExitCode;
                return true;
            }
            if (answer.empty())
            {
                m_bEnded = true; // the broker is gone, and so are its children
                m_nExitCode = -1;
                *pExitCode = m_nExitCode;
                return true;
            }
            // INFINITE is not counted down, so such a wait ends with the child or with the broker.
            if (left == INFINITE)
                continue;
            left -= slice;
            if (left == 0)
                return false;
        }
    }
    // Sends the request and leaves m_bEnded alone, so the exit code still has to be fetched with
    // Wait. It changes no member, and the channel's lock orders it with a Wait on another thread:
    // the kill goes out between two of that wait's requests.
    void Terminate() override { m_pChannel->Exchange("{\"op\":\"kill\",\"id\":\"" + m_id + "\"}"); }

  private:
    // Takes the handle by reference and resets it, so closing twice does nothing. The destructor
    // depends on this when the input was closed earlier to end the child's stream.
    static void Close(HANDLE &h)
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }

    std::shared_ptr<CBrokerChannel> m_pChannel;
    std::string m_id;
    HANDLE m_hInput;
    HANDLE m_hOutput;
    bool m_bEnded = false;
    int m_nExitCode = 0;
};

// Turns launcher calls into broker requests. Program paths are in Unix form here, as the broker
// returns them, while file paths stay in Windows form until Start converts them.
class CBrokerLauncher : public CChildLauncher
{
  public:
    explicit CBrokerLauncher(std::shared_ptr<CBrokerChannel> channel)
        : m_pChannel(std::move(channel))
    {
    }

    bool FindProgram(const std::wstring &name, std::wstring *pPath) override
    {
        const std::string answer = m_pChannel->Exchange("{\"op\":\"which\",\"name\":" + Json(name) + "}");
        // The path follows the three characters of the prefix: "ok /usr/bin/ffmpeg" gives
        // /usr/bin/ffmpeg.
        if (answer.rfind("ok ", 0) != 0)
            return false;
        *pPath = Wide(answer.substr(3));
        return true;
    }

    bool CheckProgram(const std::wstring &path, std::wstring *pPath) override
    {
        // Shares the lookup by name, so the broker decides whether the path is a program, and its
        // answer is the form later passed to Start.
        return FindProgram(UnixPath(path), pPath);
    }

    std::wstring Sibling(const std::wstring &programPath, const std::wstring &name) override
    {
        // Looks for a forward slash because the path is in Unix form: /usr/bin/ffmpeg with ffprobe
        // gives /usr/bin/ffprobe. Without a slash the bare name is returned.
        const size_t slash = programPath.find_last_of(L'/');
        return (slash == std::wstring::npos ? std::wstring() : programPath.substr(0, slash + 1)) + name;
    }

    std::wstring TemporaryFile(const std::wstring &name) override
    {
        // Only builds the name and creates nothing. The result is a path the tool can open itself;
        // Start converts it when it is used as a log or output file.
        return m_pChannel->Folder() + L"\\" + name;
    }

    // The order matters: the broker must accept the start before the tool opens the pipes, and
    // must hear "opened" after that. A failure at any step returns a message and leaves ppChild
    // untouched.
    ToolResult Start(const ChildCommand &command, std::unique_ptr<CChildProcess> *ppChild) override
    {
        // Ids count up from 1 within this launcher and also name the child's FIFOs.
        const std::string id = std::to_string(++m_nNext);
        std::string request = "{\"op\":\"start\",\"id\":\"" + id + "\",\"program\":" + Json(command.program) +
                              (command.tool ? ",\"tool\":true" : "") + ",\"args\":[";
        // Path arguments are converted and then given their prefix: "file:" with /clips/a.mkv
        // gives file:/clips/a.mkv. For other arguments the text goes as it is and a prefix is
        // ignored.
        for (size_t i = 0; i < command.args.size(); ++i)
            request += (i ? "," : "") + Json(command.args[i].isPath
                                                 ? command.args[i].Final(UnixPath(command.args[i].text))
                                                 : command.args[i].text);
        request += "],\"stdin\":\"";
        request += command.input == ChildInput::Pipe ? "pipe" : "null";
        request += "\",\"stdout\":\"";
        // The opening quote of the value is already written, so each case has to close it; the
        // file case then adds a field of its own.
        switch (command.output)
        {
        case ChildOutput::Pipe:
            request += "pipe\"";
            break;
        case ChildOutput::Inherit:
            request += "inherit\"";
            break;
        case ChildOutput::File:
            request += "file\",\"stdout_file\":" + Json(UnixPath(command.outputFile));
            break;
        case ChildOutput::None:
            request += "null\"";
            break;
        }
        request +=
            ",\"stderr\":" + Json(command.logFile.empty() ? std::wstring() : UnixPath(command.logFile)) + "}";

        const std::string answer = m_pChannel->Exchange(request);
        // Anything but a bare "ok" is a failure. The six characters of a leading "error " are
        // dropped from the message.
        if (answer != "ok")
            return ToolResult(
                kExitFfmpeg,
                Format(L"cannot start %ls (%ls): %ls", command.program.c_str(), command.role.c_str(),
                       answer.empty() ? L"the wrapper's broker is gone"
                                      : Wide(answer.substr(answer.rfind("error ", 0) == 0 ? 6 : 0)).c_str()));
        HANDLE hInput = INVALID_HANDLE_VALUE, hOutput = INVALID_HANDLE_VALUE;
        // The names are agreed with the broker: child 3 has 3.in for its input and 3.out for its
        // output.
        const std::wstring base = m_pChannel->Folder() + L"\\" + Wide(id);
        if (command.input == ChildInput::Pipe)
            hInput = OpenForWritingOnly(base + L".in");
        if (command.output == ChildOutput::Pipe)
            hOutput = CreateFileW((base + L".out").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        // Made before the handles are checked: if a pipe did not open, the return below destroys
        // this object, whose destructor ends the program already running, closes the other pipe
        // and has the broker forget the id.
        auto child = std::make_unique<CBrokerChild>(m_pChannel, id, hInput, hOutput);
        // Now that the tool holds its ends, the broker lets go of its own:
        // the child sees the end of its input when the tool closes it.
        m_pChannel->Exchange("{\"op\":\"opened\",\"id\":\"" + id + "\"}");
        if ((command.input == ChildInput::Pipe && hInput == INVALID_HANDLE_VALUE) ||
            (command.output == ChildOutput::Pipe && hOutput == INVALID_HANDLE_VALUE))
            return ToolResult(kExitFfmpeg, Format(L"cannot start %ls (%ls): its pipe cannot be opened",
                                                  command.program.c_str(), command.role.c_str()));
        *ppChild = std::move(child);
        return ToolResult::Ok();
    }

  private:
    std::shared_ptr<CBrokerChannel> m_pChannel;
    unsigned m_nNext = 0;
};

} // namespace

// Sets ppLauncher on success only. On failure the channel's last owner goes away here, which
// closes whatever was opened.
ToolResult CreateBrokerLauncher(const std::wstring &folder, std::unique_ptr<CChildLauncher> *ppLauncher)
{
    auto channel = std::make_shared<CBrokerChannel>();
    ToolResult r = channel->Open(folder);
    if (!r)
        return r;
    *ppLauncher = std::make_unique<CBrokerLauncher>(channel);
    return ToolResult::Ok();
}
