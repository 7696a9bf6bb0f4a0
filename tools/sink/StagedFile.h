// An output file written under a temporary name beside its target and moved
// into place only when complete, so that a failed run leaves an existing
// file as it was. The temporary name has a random part and is created only
// if nothing has that name: a link planted in the folder is never followed.
#pragma once

#include <windows.h>

#include <string>

#include "ToolResult.h"

class CStagedFile
{
  public:
    CStagedFile() = default;
    ~CStagedFile(); // discards what was not committed
    CStagedFile(const CStagedFile &) = delete;
    CStagedFile &operator=(const CStagedFile &) = delete;

    // Refuses an existing target unless `overwrite`, and a target that is a
    // folder; creates the temporary file (kExitOutput when it cannot).
    // `pWhat` names the file in messages ("output file", "snapshot").
    ToolResult Open(const std::wstring &target, bool overwrite, const wchar_t *pWhat = L"output file");
    HANDLE Handle() const { return m_hFile; }
    const std::wstring &Target() const { return m_target; }

    // Closes the tool's handle, keeping the temporary name, for a program
    // that writes the file itself (ffmpeg, the profile functions); Commit
    // then moves it only if the name still holds the file made here.
    void HandOver();
    const std::wstring &Temporary() const { return m_temporary; }

    // Closes the file and moves it onto the target.
    ToolResult Commit();
    // Closes and deletes the temporary file.
    void Discard();

  private:
    ToolResult Failure(DWORD error) const;
    ToolResult MoveIntoPlace(HANDLE hFile);

    std::wstring m_what;
    std::wstring m_target;
    std::wstring m_temporary;
    bool m_bOverwrite = false;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    // Which file the temporary name was given to.
    DWORD m_volume = 0;
    DWORD m_indexHigh = 0, m_indexLow = 0;
};

// The checks of CStagedFile::Open without creating anything: for files that
// are written later under their own name.
ToolResult CheckOutputPath(const std::wstring &target, bool overwrite, const wchar_t *pWhat);
