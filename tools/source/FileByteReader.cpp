/*
 * Gives random access to a file of any size through a Win32 handle, which is closed on
 * destruction; the size is taken once, in Open.
 */
#include "FileByteReader.h"

CFileByteReader::~CFileByteReader()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
}

bool CFileByteReader::Open(const std::wstring &path, bool bSequential)
{
    m_hFile =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    bSequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size = {};
    GetFileSizeEx(m_hFile, &size);
    m_nSize = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool CFileByteReader::ReadAt(uint64_t offset, void *pData, size_t cb)
{
    // The offset goes with each call, split into two 32-bit halves, so no seek is needed. A read
    // of 2.5 GB takes at least three rounds: 1, 1 and 0.5 GB. Reaching the end early returns
    // false, with pData partly filled.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    auto *p = static_cast<uint8_t *>(pData);
    while (cb > 0)
    {
        const DWORD want = static_cast<DWORD>(cb < (1u << 30) ? cb : (1u << 30));
        DWORD got = 0;
        if (!ReadFile(m_hFile, p, want, &got, &at) || got == 0)
            return false;
        p += got;
        cb -= got;
        offset += got;
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    }
    return true;
}
