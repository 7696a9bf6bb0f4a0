#include "Paths.h"

#include <windows.h>

#include <vector>

std::wstring FullPath(const std::wstring &path)
{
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
        if (n < buffer.size())
        {
            std::wstring path(buffer.data(), n);
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? L"." : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}
