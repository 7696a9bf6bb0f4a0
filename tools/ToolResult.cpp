/*
 * Turns error codes into text for messages. An HRESULT is looked up in the system table and then
 * in the DirectShow runtime; its hex code is shown in either case, with any text found in
 * parentheses. A Win32 error shows the text alone, or its number when there is none. Both lookups
 * trim trailing line breaks and spaces and report failure as an empty string, which is what
 * selects the fallback.
 */
#include "ToolResult.h"

#include <cstdio>

#include <dshow.h>

namespace
{

std::wstring SystemMessage(DWORD code)
{
    // With ALLOCATE_BUFFER the function stores a buffer of its own here, to be released with
    // LocalFree.
    WCHAR *pText = nullptr;
    const DWORD cch = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring text;
    if (cch && pText)
        text.assign(pText, cch);
    if (pText)
        LocalFree(pText);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

// The runtime's own texts for its VFW_ codes, which the system table lacks.
std::wstring RuntimeMessage(HRESULT hr)
{
    using GetErrorTextFn = DWORD(WINAPI *)(HRESULT, WCHAR *, DWORD);
    // Finds the DLL only if the process has loaded it already, and takes no reference that would
    // need freeing.
    HMODULE hQuartz = GetModuleHandleW(L"quartz.dll");
    if (!hQuartz)
        return {};
    auto pGetErrorText = reinterpret_cast<GetErrorTextFn>(
        reinterpret_cast<void *>(GetProcAddress(hQuartz, "AMGetErrorTextW")));
    if (!pGetErrorText)
        return {};
    WCHAR text[MAX_ERROR_TEXT_LEN] = {};
    if (!pGetErrorText(hr, text, MAX_ERROR_TEXT_LEN))
        return {};
    std::wstring result(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    return result;
}

} // namespace

std::wstring DescribeHResult(HRESULT hr)
{
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = SystemMessage(static_cast<DWORD>(hr));
    if (text.empty())
        text = RuntimeMessage(hr);
    if (text.empty())
        return code;
    return std::wstring(code) + L" (" + text + L")";
}

std::wstring DescribeWin32Error(DWORD error)
{
    std::wstring text = SystemMessage(error);
    if (!text.empty())
        return text;
    wchar_t code[32];
    swprintf(code, 32, L"error %lu", static_cast<unsigned long>(error));
    return code;
}
