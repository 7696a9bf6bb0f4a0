/*
 * Resolves and inspects path strings with Win32 calls. The functions do not depend on each other,
 * keep no state, and signal failure only through their result: the unchanged path, a dot, an empty
 * string or false.
 */
#include "Paths.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "FileNamePattern.h"

std::wstring FullPath(const std::wstring &path)
{
    // With a size of 0 the call returns the length needed, terminator included. The second call
    // returns the length without it, so a result of cch or more means the path has grown in
    // between.
    const DWORD cch = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!cch)
        return path;
    std::vector<wchar_t> buffer(cch);
    const DWORD written = GetFullPathNameW(path.c_str(), cch, buffer.data(), nullptr);
    if (!written || written >= cch)
        return path;
    return std::wstring(buffer.data(), written);
}

std::wstring ProgramFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return L".";
        // A truncated name fills the whole buffer, so only a smaller count proves it complete.
        // Otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buffer.size())
        {
            std::wstring path(buffer.data(), n);
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? L"." : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring ReservedDeviceName(const std::wstring &path)
{
    // The colon separates too, so "c:aux.txt" is examined as "aux.txt" and cut to "aux" at its
    // first dot.
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring stem = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    stem = stem.substr(0, stem.find(L'.'));
    // Windows ignores trailing spaces here too: "aux .mp4" is AUX.
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t &c : stem)
        c = static_cast<wchar_t>(towupper(c));
    static const wchar_t *const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t *device : kDevices)
        if (stem == device)
            return stem;
    // "COM10" has five characters and is therefore not matched.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'0' && stem[3] <= L'9')
        return stem;
    return std::wstring();
}

bool SequenceHasImages(const std::wstring &pattern, bool numbered)
{
    if (numbered)
    {
        for (uint64_t first = 0; first <= 4; ++first)
        {
            const DWORD attributes = GetFileAttributesW(CFileNamePattern::Expand(pattern, first).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return true;
        }
        return false;
    }
    WIN32_FIND_DATAW found = {};
    const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FindClose(h);
    return true;
}
