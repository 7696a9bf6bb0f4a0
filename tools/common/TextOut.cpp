/*
 * Sends text to the standard streams and builds the strings for it. Write is the single way out:
 * it optionally rewrites paths, then tries the console, and falls back to UTF-8 bytes. The path
 * switch is shared by the whole process, so it affects WriteLine as well.
 */
#include "TextOut.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace
{

HANDLE StreamHandle(Stream stream)
{
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

namespace
{
bool g_bLinuxPaths = false;
}

void ShowPathsAsLinux(bool bShow)
{
    g_bLinuxPaths = bShow;
}

std::wstring LinuxPathsIn(const std::wstring &text)
{
    std::wstring out;
    out.reserve(text.size());
    bool inPath = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        // A drive letter starts a path only where no word goes on before it.
        const bool wordBefore = i > 0 && (iswalnum(text[i - 1]) || text[i - 1] == L'_');
        // At the last character i + 1 equals the length, which compare accepts and treats as an
        // empty rest.
        if ((c == L'Z' || c == L'z') && !wordBefore && text.compare(i + 1, 2, L":\\") == 0)
        {
            out += L'/';
            // Together with the loop's own increment this skips all three characters of the
            // prefix.
            i += 2;
            inPath = true;
            continue;
        }
        // Only a line break ends a path, since names may hold spaces. Later backslashes on the
        // same line are turned as well.
        if (c == L'\n')
            inPath = false;
        out += inPath && c == L'\\' ? L'/' : c;
    }
    return out;
}

void Write(Stream stream, const std::wstring &rawText)
{
    const std::wstring text = g_bLinuxPaths ? LinuxPathsIn(rawText) : rawText;
    HANDLE h = StreamHandle(stream);
    if (!h || h == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD mode = 0;
    // This succeeds only for a console; pipes and files go on to the UTF-8 branch.
    if (GetConsoleMode(h, &mode))
    {
        DWORD written = 0;
        if (WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            return;
    }
    // The explicit length keeps a terminator out of the count and the output.
    const int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
    if (cb <= 0)
        return;
    std::vector<char> bytes(cb);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), cb, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void WriteLine(Stream stream, const std::wstring &text)
{
    Write(stream, text + L"\n");
}

bool IsInteractive(Stream stream)
{
    HANDLE h = StreamHandle(stream);
    if (!h || h == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) || GetFileType(h) == FILE_TYPE_CHAR;
}

std::wstring Format(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vector<wchar_t> buffer(256);
    for (;;)
    {
        // Formatting uses up its argument list, so each attempt needs a fresh copy.
        va_list copy;
        va_copy(copy, args);
        const int n = vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size())
        {
            va_end(args);
            return std::wstring(buffer.data(), n);
        }
        buffer.resize(buffer.size() * 2);
        // A negative result does not tell the size needed, hence the doubling. 1048576 characters
        // is the last size tried; after that the bare format string is returned, which also ends
        // the loop for text that cannot be converted.
        if (buffer.size() > (1u << 20))
        {
            va_end(args);
            return std::wstring(format);
        }
    }
}
