/*
 * Ends the process with kExitCrashed and one line on stderr, whichever way it fails. The exception
 * filter, the SIGABRT handler and the terminate handler each pass a short text to ReportAndEnd,
 * which does not return.
 */
#include "CrashReport.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "ToolResult.h"

namespace
{

// Nothing here allocates: the heap may be what failed.
[[noreturn]] void ReportAndEnd(const char *what)
{
    // The longest text passed in is 95 characters, so the whole line fits and n is also the count
    // of bytes to write.
    char line[256];
    const int n =
        std::snprintf(line, sizeof line, "qxvadd-run: internal error: %s; the run did not finish\n", what);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, n > 0 ? static_cast<DWORD>(n) : 0, &written, nullptr);
    // Ends at once, without running destructors or exit handlers that could touch broken state.
    TerminateProcess(GetCurrentProcess(), kExitCrashed);
    for (;;)
        ;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS *pInfo)
{
    char what[96];
    std::snprintf(what, sizeof what, "exception 0x%08lX at %p",
                  static_cast<unsigned long>(pInfo->ExceptionRecord->ExceptionCode),
                  pInfo->ExceptionRecord->ExceptionAddress);
    ReportAndEnd(what);
}

void OnAbort(int)
{
    ReportAndEnd("aborted");
}

void OnTerminate()
{
    ReportAndEnd("an exception nothing caught");
}

} // namespace

void InstallCrashReport()
{
    SetUnhandledExceptionFilter(OnUnhandledException);
    // No dialog of the C runtime's before the handler is called.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::signal(SIGABRT, OnAbort);
    std::set_terminate(OnTerminate);
}
