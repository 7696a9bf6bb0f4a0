// Exit codes of qxvadd-run and the result type its steps pass up: an exit
// code with the message that explains it.
#pragma once

#include <windows.h>

#include <string>

enum ExitCode : int
{
    kExitOk = 0,
    kExitFailure = 1,      // anything else: COM could not start, the run failed while streaming
    kExitUsage = 2,        // unknown option or a value outside its range
    kExitInput = 3,        // input missing or unreadable
    kExitConnection = 4,   // the input cannot be connected to the filter
    kExitModule = 5,       // module not found, or not a filter
    kExitOutput = 6,       // an output file cannot be written
    kExitOutputExists = 7, // an output file exists and --force was not given
    kExitFfmpeg = 8,       // ffmpeg is needed but not found, or it cannot be started
    kExitNoDisplay = 9,    // the property pages need a display and there is none
    kExitCrashed = 70,     // the program itself failed (a fault, an abort): never a handled error
    kExitInterrupted = 130 // Ctrl+C, Ctrl+Break, SIGTERM, SIGHUP: what was written is kept
};

class [[nodiscard]] ToolResult
{
  public:
    ToolResult() = default;
    ToolResult(int code, std::wstring message)
        : m_code(code)
        , m_message(std::move(message))
    {
    }

    static ToolResult Ok() { return ToolResult(); }

    bool IsOk() const { return m_code == kExitOk; }
    explicit operator bool() const { return IsOk(); }
    int Code() const { return m_code; }
    const std::wstring &Message() const { return m_message; }

  private:
    int m_code = kExitOk;
    std::wstring m_message;
};

// "0x80070005 (Access is denied.)": the code and the system's text for it.
std::wstring DescribeHResult(HRESULT hr);
// The system's text for a Win32 error code, without the trailing line break.
std::wstring DescribeWin32Error(DWORD error);
