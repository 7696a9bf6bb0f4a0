/*
 * Turns the inputs as given into a flat list of files and gives each one an output path.
 * ExpandInputs runs first and replaces folders and globs by the files found there; NameOutputs
 * then builds one path for each file from its stem and extension. Both fill a local list and hand
 * it over only on success, so the caller's vector is untouched after an error.
 */
#include "FileSet.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "OptionValues.h"
#include "SetOptions.h"
#include "Paths.h"
#include "TextOut.h"

namespace
{

// What a folder's video files end with.
const wchar_t *const kVideoExtensions[] = {L"avi", L"mp4", L"m4v",  L"mkv", L"mov", L"webm", L"mpg", L"mpeg",
                                           L"ts",  L"mts", L"m2ts", L"flv", L"wmv", L"3gp",  L"ogv", L"nut"};
// Containers whose default video encoder here is H.264: kept for their outputs.
const wchar_t *const kH264Containers[] = {L"mp4", L"mkv", L"mov"};

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring ExtensionOf(const std::wstring &path)
{
    // A dot before the last separator belongs to a folder: "C:\v1.2\clip" has no extension, while
    // "C:\v1.2\clip.MP4" gives "mp4".
    const size_t slash = path.find_last_of(L"\\/:");
    const size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    return Lower(path.substr(dot + 1));
}

// The last part of the path, and its name without the extension.
std::wstring NameOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring StemOf(const std::wstring &path)
{
    const std::wstring name = NameOf(path);
    const size_t dot = name.find_last_of(L'.');
    // Only the last extension goes, so "a.b.mp4" gives "a.b"; a name whose only dot comes first,
    // such as ".clip", stays whole.
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsVideoName(const std::wstring &path)
{
    const std::wstring ext = ExtensionOf(path);
    return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                       [&](const wchar_t *e) { return ext == e; });
}

// The files a pattern names in its folder (no folders), sorted by name.
std::vector<std::wstring> Matches(const std::wstring &pattern, bool videosOnly)
{
    const size_t slash = pattern.find_last_of(L"\\/:");
    // The search returns bare names, so the folder is kept with its separator to be put back in
    // front of each after sorting.
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash + 1);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (!videosOnly || IsVideoName(found.cFileName)))
            names.push_back(found.cFileName);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // Sorted without regard to case, as the order the file system returns is not one to rely on.
    std::sort(names.begin(), names.end(),
              [](const std::wstring &a, const std::wstring &b) { return Lower(a) < Lower(b); });
    for (std::wstring &name : names)
        name = folder + name;
    return names;
}

} // namespace

ToolResult ExpandInputs(const std::vector<std::wstring> &given, std::vector<std::wstring> *pFiles)
{
    std::vector<std::wstring> files;
    for (const std::wstring &input : given)
    {
        // Only the last part of the path is looked at for wildcards; one in a folder's name does
        // not make the input a glob.
        const bool glob = NameOf(input).find_first_of(L"*?") != std::wstring::npos;
        const DWORD attributes = glob ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(input.c_str());
        if (!glob && (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
        {
            files.push_back(input);
            continue;
        }
        const bool folder = !glob;
        const std::wstring pattern =
            folder ? input + (input.back() == L'\\' || input.back() == L'/' ? L"*" : L"\\*") : input;
        // The video filter applies to folders only. A glob takes every file it matches, whatever
        // its extension, because the user chose the pattern.
        const std::vector<std::wstring> matched = Matches(pattern, folder);
        if (matched.empty())
            return ToolResult(kExitInput, folder ? Format(L"the folder %ls holds no video file (%ls, ...)",
                                                          input.c_str(), L".mp4, .mkv, .mov, .avi")
                                                 : Format(L"no file matches %ls", input.c_str()));
        files.insert(files.end(), matched.begin(), matched.end());
    }
    *pFiles = std::move(files);
    return ToolResult::Ok();
}

// The result has no dot. Without --format, "clip.MP4" gives "mp4" and "clip.avi" gives "mkv", so
// "clip.avi" and "clip.mkv" in one set can ask for the same output name.
std::wstring OutputExtensionFor(const RunOptions &options, const std::wstring &input)
{
    if (!options.format.empty())
        return options.format;
    const std::wstring ext = ExtensionOf(input);
    for (const wchar_t *kept : kH264Containers)
        if (ext == kept)
            return ext;
    return L"mkv";
}

ToolResult NameOutputs(const RunOptions &options, const std::vector<std::wstring> &files,
                       std::vector<SetFile> *pSet)
{
    std::vector<SetFile> set;
    const std::wstring &dir = options.outputDir;
    // outputDir must not be empty here, because back() on an empty string is undefined.
    const std::wstring folder = dir.back() == L'\\' || dir.back() == L'/' ? dir : dir + L"\\";
    for (const std::wstring &input : files)
    {
        SetFile f{input, folder + ExpandOutputName(options.outputName, StemOf(input),
                                                   OutputExtensionFor(options, input))};
        // Compared as full paths in lower case, so two spellings of one file count as the same.
        // Each file is checked against all earlier ones, and the first clash refuses the whole set
        // before anything is written.
        for (const SetFile &earlier : set)
            if (Lower(FullPath(earlier.output)) == Lower(FullPath(f.output)))
                return UsageError(Format(L"%ls and %ls would both be written to %ls: give --output-name a "
                                         L"pattern that tells them apart, or run them apart",
                                         earlier.input.c_str(), input.c_str(), f.output.c_str()));
        set.push_back(std::move(f));
    }
    *pSet = std::move(set);
    return ToolResult::Ok();
}
