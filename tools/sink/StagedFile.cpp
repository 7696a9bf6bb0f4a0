/*
 * Checks an output target, creates a randomly named file beside it, and renames that file onto the
 * target at the end. Open records the new file's identity; the caller then writes through the
 * handle, or calls HandOver so that another program can write by name. Commit renames through a
 * handle, reopening the file and comparing its identity if it was handed over. A non-empty
 * m_temporary marks a file still to be committed or discarded, and the destructor discards it.
 */
#include "StagedFile.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "Paths.h"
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
    // Only attributes are asked for, with full sharing, so a file in use elsewhere can still be
    // looked at; the backup flag lets a folder open too. A path that cannot be opened counts as no
    // pipe or device.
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
    // Comes before the attribute tests: a device whose attributes cannot be read would otherwise
    // pass as a missing target.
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
    // This is an early answer only. A target that appears later is still refused at the rename,
    // which replaces a file only when overwrite was given.
    if (!overwrite)
        return ToolResult(kExitOutputExists,
                          Format(L"the %ls %ls exists; give --force to overwrite it", pWhat, target.c_str()));
    return ToolResult::Ok();
}

namespace
{

// A part of a file name that no one can guess: 16 hexadecimal digits.
bool RandomPart(std::wstring *pPart)
{
    unsigned char bytes[8] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    pPart->clear();
    // Padded to two digits, so that a byte of 10 gives "0a" and the length stays at 16.
    for (unsigned char b : bytes)
        *pPart += Format(L"%02x", b);
    return true;
}

// Volume serial number and file index together tell which file a handle refers to, whatever its
// name; Commit compares them with the values Open stored.
bool Identify(HANDLE hFile, DWORD *pVolume, DWORD *pHigh, DWORD *pLow)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(hFile, &info))
        return false;
    *pVolume = info.dwVolumeSerialNumber;
    *pHigh = info.nFileIndexHigh;
    *pLow = info.nFileIndexLow;
    return true;
}

} // namespace

// Words an error of the final rename. A target created since Open's check gets the same exit code
// and message as that check gives.
ToolResult CStagedFile::Failure(DWORD error) const
{
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return ToolResult(kExitOutputExists, Format(L"the %ls %ls exists; give --force to overwrite it",
                                                    m_what.c_str(), m_target.c_str()));
    return ToolResult(kExitOutput, Format(L"cannot write the %ls %ls: %ls", m_what.c_str(), m_target.c_str(),
                                          DescribeWin32Error(error).c_str()));
}

ToolResult CStagedFile::Open(const std::wstring &target, bool overwrite, const wchar_t *pWhat)
{
    // A reused object first drops its uncommitted file, whose name would otherwise be overwritten
    // below and the file left behind.
    Discard();
    ToolResult r = CheckOutputPath(target, overwrite, pWhat);
    if (!r)
        return r;
    m_what = pWhat;
    m_target = target;
    m_bOverwrite = overwrite;
    // A name taken already (by chance, or by someone who guessed) is skipped.
    DWORD error = ERROR_FILE_EXISTS;
    // Only a taken name is worth another draw, eight at the most; another error ends the loop and
    // is the one reported.
    for (int attempt = 0; attempt < 8 && m_hFile == INVALID_HANDLE_VALUE; ++attempt)
    {
        std::wstring part;
        if (!RandomPart(&part))
            return ToolResult(kExitFailure, L"the system gives no random numbers for a temporary file name");
        const std::wstring name = target + L".partial-" + part;
        // CREATE_NEW fails on an existing name instead of opening it. DELETE access is what the
        // rename through this handle needs, and a share mode of 0 keeps others from opening the
        // file meanwhile.
        m_hFile = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_hFile != INVALID_HANDLE_VALUE)
            m_temporary = name;
        else if ((error = GetLastError()) != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (m_hFile == INVALID_HANDLE_VALUE)
        return ToolResult(kExitOutput, Format(L"cannot write the %ls %ls: %ls", pWhat, target.c_str(),
                                              DescribeWin32Error(error).c_str()));
    if (!Identify(m_hFile, &m_volume, &m_indexHigh, &m_indexLow))
    {
        // Read before Discard, whose own system calls may change the last error.
        error = GetLastError();
        Discard();
        return ToolResult(kExitOutput, Format(L"cannot write the %ls %ls: %ls", pWhat, target.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    return ToolResult::Ok();
}

void CStagedFile::HandOver()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    // m_temporary stays set, which is how Commit and Discard know that there is still a file to
    // deal with.
    m_hFile = INVALID_HANDLE_VALUE;
}

// Renames the open file itself, not whatever its name points to by now.
ToolResult CStagedFile::MoveIntoPlace(HANDLE hFile)
{
    const std::wstring target = FullPath(m_target);
    const size_t cbName = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in a one-element name array, so the path needs room behind it. The
    // length is in bytes, without the terminator: a path of 20 characters gives 40.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + cbName + sizeof(wchar_t), 0);
    auto *pInfo = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    pInfo->ReplaceIfExists = m_bOverwrite ? TRUE : FALSE;
    pInfo->RootDirectory = nullptr;
    pInfo->FileNameLength = static_cast<DWORD>(cbName);
    memcpy(pInfo->FileName, target.c_str(), cbName);
    if (!SetFileInformationByHandle(hFile, FileRenameInfo, pInfo, static_cast<DWORD>(buffer.size())))
        return Failure(GetLastError());
    return ToolResult::Ok();
}

ToolResult CStagedFile::Commit()
{
    // The name is tested, not the handle, because HandOver clears the handle. It is empty before
    // Open and after a Commit or Discard.
    if (m_temporary.empty())
        return ToolResult(kExitFailure, L"internal error: the output file is not open");
    HANDLE hFile = m_hFile;
    // Cleared because the handle is closed below through the local copy; a later Discard must not
    // close it again.
    m_hFile = INVALID_HANDLE_VALUE;
    if (hFile == INVALID_HANDLE_VALUE)
    {
        // Handed over: the name must still hold the file made here.
        hFile = CreateFileW(m_temporary.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD volume = 0, high = 0, low = 0;
        // A link under that name is opened itself, not followed, so its identity does not match.
        // The handle shares neither writing nor deletion, so the file cannot be exchanged between
        // this check and the rename.
        if (hFile == INVALID_HANDLE_VALUE || !Identify(hFile, &volume, &high, &low) || volume != m_volume ||
            high != m_indexHigh || low != m_indexLow)
        {
            if (hFile != INVALID_HANDLE_VALUE)
                CloseHandle(hFile);
            // Copied for the message, as Discard clears the member.
            const std::wstring temporary = m_temporary;
            Discard();
            return ToolResult(kExitOutput, Format(L"cannot write the %ls %ls: its temporary file %ls was "
                                                  L"replaced while it was written",
                                                  m_what.c_str(), m_target.c_str(), temporary.c_str()));
        }
    }
    ToolResult r = MoveIntoPlace(hFile);
    CloseHandle(hFile);
    // Follows the close because the handle does not share deletion, and deleting by name would
    // fail while it is open.
    if (!r)
        DeleteFileW(m_temporary.c_str());
    // Cleared on success and failure alike, so the destructor finds nothing to delete and a second
    // Commit is refused.
    m_temporary.clear();
    return r;
}

// Can be called repeatedly: each part is reset once dealt with. The handle goes first, as the file
// cannot be deleted by name while it is held.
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
