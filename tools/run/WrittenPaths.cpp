/*
 * Finds name clashes among the files a run will write before any of them is opened. AddFile() and
 * AddPattern() collect the entries, then Check() compares each with the input, with one another
 * and with the files on disk. Fixed names are compared by file identity where possible. Patterns
 * are compared as text, split round their number and upper-cased, so whatever is tested against
 * them must be upper-cased too.
 */
#include "WrittenPaths.h"

#include <windows.h>

#include "Paths.h"
#include "StagedFile.h"
#include "TextOut.h"

namespace
{

std::wstring Folded(std::wstring text)
{
    if (!text.empty())
        CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Keeps the closing separator, so that a file name can be appended directly: C:\out\a.png gives
// C:\out\. A bare name gives the current folder.
std::wstring FolderOf(const std::wstring &full)
{
    const size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".\\") : full.substr(0, slash + 1);
}

bool IsFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A sample number to expand the pattern with: 5 for the list 5, 10, and 0 when every frame is
// written or none is listed.
uint64_t FirstNumber(const PatternNumbers &numbers)
{
    return numbers.every || numbers.listed.empty() ? 0 : numbers.listed.front();
}

} // namespace

bool SameFile(const std::wstring &a, const std::wstring &b)
{
    auto identity = [](const std::wstring &path, BY_HANDLE_FILE_INFORMATION *pInfo) {
        // No access rights are asked for, as only the file's information is read, and all sharing
        // is allowed, so a file in use elsewhere can usually still be opened. The backup flag lets
        // folders be opened too.
        HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const BOOL ok = GetFileInformationByHandle(h, pInfo);
        CloseHandle(h);
        return ok != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION ia = {}, ib = {};
    // Volume and file index together identify a file, so hard links and short names match their
    // other names.
    if (identity(a, &ia) && identity(b, &ib))
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    // Reached when either file cannot be opened, as with an output that does not exist yet; then
    // only the spelling is left to compare.
    return CompareStringOrdinal(FullPath(a).c_str(), -1, FullPath(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

CWrittenPaths::CWrittenPaths(const std::wstring &input)
    : m_input(input)
{
}

void CWrittenPaths::AddFile(const std::wstring &path, const wchar_t *pWhat)
{
    Entry e;
    e.given = path;
    e.what = pWhat;
    e.full = FullPath(path);
    // The whole name goes into `before`, where Clash() looks for it when the other entry is a
    // pattern.
    e.folded.before = Folded(e.full);
    m_entries.push_back(std::move(e));
}

void CWrittenPaths::AddPattern(const std::wstring &pattern, const wchar_t *pWhat,
                               const PatternNumbers &numbers)
{
    Entry e;
    e.given = pattern;
    e.what = pWhat;
    e.full = FullPath(pattern);
    e.folded = CFileNamePattern::Split(e.full);
    // Folded only after the split, so that upper-casing touches the text round the number and not
    // the number's own notation.
    e.folded.before = Folded(e.folded.before);
    e.folded.after = Folded(e.folded.after);
    e.numbers = numbers;
    // Without a number the entry is treated as a fixed name from here on.
    e.pattern = e.folded.hasNumber;
    m_entries.push_back(std::move(e));
}

// Two fixed names are compared as files. A fixed name is tested against a pattern as one of its
// possible results: S12.PNG clashes with S, number, .PNG when 12 is among the pattern's numbers.
ToolResult CWrittenPaths::Clash(const Entry &a, const Entry &b)
{
    bool same = false;
    if (!a.pattern && !b.pattern)
        same = SameFile(a.full, b.full);
    else if (!a.pattern)
        same = CFileNamePattern::Produces(b.folded, a.folded.before, b.numbers);
    else if (!b.pattern)
        same = CFileNamePattern::Produces(a.folded, b.folded.before, a.numbers);
    else // the snapshot patterns share one choice of frames
        same = CFileNamePattern::MayShareName(a.folded, b.folded, a.numbers);
    if (!same)
        return ToolResult::Ok();
    return ToolResult(kExitOutput,
                      Format(L"the %ls %ls and the %ls %ls name the same file; give each its own",
                             a.what.c_str(), a.given.c_str(), b.what.c_str(), b.given.c_str()));
}

// The files already there that the pattern can name, found in its folder
// (when the number is in the file's name), so that none is the input under
// another name and none is replaced without --force.
ToolResult CWrittenPaths::CheckExisting(const Entry &e, bool overwrite) const
{
    // One expanded name is enough to find the folder when the number stands in the file's name.
    const std::wstring first = FullPath(CFileNamePattern::Expand(e.given, FirstNumber(e.numbers)));
    const std::wstring folder = FolderOf(first);
    if (!IsFolder(folder))
        return ToolResult(kExitOutput, Format(L"cannot write the %ls %ls: the folder %ls does not exist",
                                              e.what.c_str(), first.c_str(), folder.c_str()));
    if (!e.pattern || e.folded.after.find_first_of(L"\\/") != std::wstring::npos)
    {
        // One name, or numbered folders: the names are checked one by one as they are written.
        if (!m_input.empty() && SameFile(first, m_input))
            return ToolResult(kExitOutput, Format(L"the %ls %ls would overwrite the input file",
                                                  e.what.c_str(), first.c_str()));
        return CheckOutputPath(first, overwrite, e.what.c_str());
    }
    WIN32_FIND_DATAW found = {};
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return ToolResult::Ok();
    ToolResult r = ToolResult::Ok();
    do
    {
        const std::wstring path = folder + found.cFileName;
        // `continue` in a do-while goes to the condition, so the search still moves on to the next
        // file.
        if (!CFileNamePattern::Produces(e.folded, Folded(path), e.numbers))
            continue;
        // Check() compared the input with the pattern by name only; this also finds it under a
        // hard link or a short name.
        if (!m_input.empty() && SameFile(path, m_input))
            r = ToolResult(kExitOutput, Format(L"the %ls %ls would overwrite the input file (as %ls)",
                                               e.what.c_str(), e.given.c_str(), path.c_str()));
        else
            r = CheckOutputPath(path, overwrite, e.what.c_str());
    } while (r && FindNextFileW(hFind, &found));
    // Refusals are kept in r instead of returned from the loop, so the search handle is closed on
    // every way out of it.
    FindClose(hFind);
    return r;
}

ToolResult CWrittenPaths::Check(bool overwrite) const
{
    const std::wstring input = Folded(FullPath(m_input));
    for (const Entry &e : m_entries)
    {
        if (!m_input.empty())
        {
            const bool isInput = e.pattern ? CFileNamePattern::Produces(e.folded, input, e.numbers)
                                           : SameFile(e.full, m_input);
            if (isInput)
                return ToolResult(kExitOutput, e.pattern
                                                   ? Format(L"the %ls %ls would overwrite the input file %ls",
                                                            e.what.c_str(), e.given.c_str(), m_input.c_str())
                                                   : Format(L"the %ls %ls is the input file, which is never "
                                                            L"written",
                                                            e.what.c_str(), e.given.c_str()));
        }
    }
    // j starts after i, so each pair is compared once and no entry with itself: three entries make
    // three comparisons.
    for (size_t i = 0; i < m_entries.size(); ++i)
        for (size_t j = i + 1; j < m_entries.size(); ++j)
        {
            ToolResult r = Clash(m_entries[i], m_entries[j]);
            if (!r)
                return r;
        }
    // An entry with no numbers to write is passed over, so a missing folder does not stop a run
    // that would put nothing there.
    for (const Entry &e : m_entries)
        if (e.numbers.every || !e.numbers.listed.empty())
        {
            ToolResult r = CheckExisting(e, overwrite);
            if (!r)
                return r;
        }
    return ToolResult::Ok();
}
