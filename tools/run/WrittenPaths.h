// Every file a run writes, named before it starts: the output, the settings
// file and each name a snapshot pattern can give over the run. None may be
// the input and no two may name the same file; names are compared as the
// system compares them, without regard to case.
#pragma once

#include <string>
#include <vector>

#include "FileNamePattern.h"
#include "ToolResult.h"

class CWrittenPaths
{
  public:
    // `input` is empty when the run reads no file.
    explicit CWrittenPaths(const std::wstring &input);

    // `pWhat` names the file in messages ("output file", "snapshot").
    void AddFile(const std::wstring &path, const wchar_t *pWhat);
    void AddPattern(const std::wstring &pattern, const wchar_t *pWhat, const PatternNumbers &numbers);

    // kExitOutput when a name is the input's or another's. Existing files a
    // pattern can name are found in its folder: kExitOutput for a folder, a
    // pipe or the input under another name; kExitOutputExists unless
    // `overwrite`. (Fixed names are checked as their files are opened.)
    ToolResult Check(bool overwrite) const;

  private:
    struct Entry
    {
        std::wstring given;
        std::wstring what;
        std::wstring full;
        PatternParts folded; // of the full path, upper-cased
        PatternNumbers numbers;
        bool pattern = false;
    };
    ToolResult CheckExisting(const Entry &e, bool overwrite) const;
    static ToolResult Clash(const Entry &a, const Entry &b);

    std::wstring m_input;
    std::vector<Entry> m_entries;
};

// The same file, also when named differently: by file identity when both
// exist, else by full path without regard to case.
bool SameFile(const std::wstring &a, const std::wstring &b);
