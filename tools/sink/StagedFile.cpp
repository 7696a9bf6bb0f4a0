/*
 * Stages an output file: data goes to a temporary file beside the target, and the target itself
 * changes only when Commit moves the finished file onto it. Open checks the path and creates the
 * temporary, HandOver optionally gives up the handle so that another program can write by name,
 * and Commit or Discard ends the cycle. They share m_temporary: a name in it means a file may
 * still have to be moved or deleted, and both ends clear it.
 */
#include "StagedFile.h"

#include "TextOut.h"

CStagedFile::~CStagedFile()
{
    Discard();
}

namespace
{

// A pipe or a device by that name (a FIFO, /dev/stdout): no file to replace.
bool IsPipeOrDevice(const std::wstring &path)
{
    // Asks for attributes only and shares everything, so that a file another program holds open
    // can usually still be examined. The backup flag lets a folder open too; its type is neither
    // pipe nor character device.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

} // namespace

ToolResult CheckOutputPath(const std::wstring &target, bool overwrite, const wchar_t *pWhat)
{
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (IsPipeOrDevice(target))
        return ToolResult(kExitOutput,
                          Format(L"cannot write the %ls %ls: it is a pipe or a device, not a file; "
                                 L"for a stream give -o - and redirect it (e.g. -o - > %ls)",
                                 pWhat, target.c_str(), target.c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ToolResult::Ok();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return ToolResult(kExitOutput,
                          Format(L"cannot write the %ls %ls: it is a folder", pWhat, target.c_str()));
    if (!overwrite)
        return ToolResult(kExitOutputExists,
                          Format(L"the %ls %ls exists; give --force to overwrite it", pWhat, target.c_str()));
    return ToolResult::Ok();
}

ToolResult CStagedFile::Open(const std::wstring &target, bool overwrite)
{
    Discard();
    ToolResult r = CheckOutputPath(target, overwrite, L"output file");
    if (!r)
        return r;
    m_target = target;
    m_bOverwrite = overwrite;
    // The process id keeps two running processes with the same target apart: out.avi in process
    // 4120 is staged as out.avi.partial-4120. Staying in the target's folder makes the final move
    // a rename within one volume.
    m_temporary = target + Format(L".partial-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    m_hFile = CreateFileW(m_temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        return ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls", target.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    return ToolResult::Ok();
}

void CStagedFile::HandOver()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

ToolResult CStagedFile::Commit()
{
    if (m_temporary.empty())
        return ToolResult(kExitFailure, L"internal error: the output file is not open");
    // The handle was opened without sharing, so the move would fail while it is open.
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    // Without the replace flag the move itself refuses a target that was created after Open had
    // checked for it.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (m_bOverwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(m_temporary.c_str(), m_target.c_str(), flags))
    {
        // Read before DeleteFileW, which may set an error of its own.
        const DWORD error = GetLastError();
        DeleteFileW(m_temporary.c_str());
        m_temporary.clear();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return ToolResult(kExitOutputExists, Format(L"the output file %ls appeared while it was written; "
                                                        L"give --force to overwrite it",
                                                        m_target.c_str()));
        return ToolResult(kExitOutput, Format(L"cannot write the output file %ls: %ls", m_target.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    m_temporary.clear();
    return ToolResult::Ok();
}

void CStagedFile::Discard()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    if (!m_temporary.empty())
    {
        DeleteFileW(m_temporary.c_str());
        m_temporary.clear();
    }
}
