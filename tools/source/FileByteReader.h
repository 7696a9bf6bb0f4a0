// A file opened for reading, as the RIFF walker reads it: any bytes at any
// offset, in reads of up to 1 GB.
#pragma once

#include <windows.h>

#include <string>

#include "RiffWalker.h"

class CFileByteReader : public qx::riff::IByteReader
{
  public:
    CFileByteReader() = default;
    ~CFileByteReader();
    CFileByteReader(const CFileByteReader &) = delete;
    CFileByteReader &operator=(const CFileByteReader &) = delete;

    // False when the file cannot be opened. Sequential: the frames are read in order.
    bool Open(const std::wstring &path, bool bSequential);

    uint64_t Size() const override { return m_nSize; }
    bool ReadAt(uint64_t offset, void *pData, size_t cb) override;

  private:
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    uint64_t m_nSize = 0;
};
