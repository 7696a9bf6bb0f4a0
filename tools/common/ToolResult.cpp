/*
 * Turns error codes into text for messages. An HRESULT is looked up in the local table first and
 * then in the system's messages, and its number is shown in either case. A Win32 error goes
 * straight to the system's messages and shows its number only when no text is found.
 */
#include "ToolResult.h"

#include <cstdio>

#include <dshow.h>

namespace
{

std::wstring SystemMessage(DWORD code)
{
    WCHAR *pText = nullptr;
    // The system allocates the buffer and stores its address in pText, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are passed for placeholders such
    // as %1.
    const DWORD cch = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring text;
    if (cch && pText)
        text.assign(pText, cch);
    if (pText)
        LocalFree(pText);
    // System messages end in a line break, which would split the text inside the parentheses of
    // DescribeHResult.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

// Texts for the DirectShow codes a run meets, which the system's message
// table does not hold.
struct RuntimeText
{
    HRESULT hr;
    const wchar_t *text;
};

const RuntimeText kRuntimeTexts[] = {
    {VFW_E_CANNOT_CONNECT, L"no combination of intermediate filters could be found to make the connection"},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"no acceptable media types"},
    {VFW_E_TYPE_NOT_ACCEPTED, L"the media type was not accepted"},
    {VFW_E_INVALIDMEDIATYPE, L"the media type is not valid"},
    {VFW_E_NOT_CONNECTED, L"the pin is not connected"},
    {VFW_E_ALREADY_CONNECTED, L"the pin is already connected"},
    {VFW_E_NOT_STOPPED, L"the filter is not stopped"},
    {VFW_E_WRONG_STATE, L"the operation is not possible in this state"},
    {VFW_E_UNKNOWN_FILE_TYPE, L"the file type is not recognised"},
    {VFW_E_UNSUPPORTED_STREAM, L"the file holds no supported stream"},
    {VFW_E_INVALID_FILE_FORMAT, L"the file format is not valid"},
    {VFW_E_CANNOT_RENDER, L"no combination of filters could be found to render the stream"},
    {VFW_E_NOT_FOUND, L"not found"},
    {VFW_E_NO_ALLOCATOR, L"no sample buffer allocator"},
    {VFW_E_BUFFER_UNDERFLOW, L"a sample holds less than one frame"},
    {VFW_E_BUFFER_OVERFLOW, L"the buffer is not big enough"},
    {VFW_E_RUNTIME_ERROR, L"a run-time error occurred"},
};

// Compares the whole code; an empty result sends the caller on to the system's text.
std::wstring RuntimeMessage(HRESULT hr)
{
    for (const RuntimeText &t : kRuntimeTexts)
        if (t.hr == hr)
            return t.text;
    return {};
}

} // namespace

std::wstring DescribeHResult(HRESULT hr)
{
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    // The DirectShow range shares its numbers with other interfaces' codes:
    // our own texts come first.
    std::wstring text = RuntimeMessage(hr);
    if (text.empty())
        text = SystemMessage(static_cast<DWORD>(hr));
    if (text.empty())
        return code;
    // VFW_E_NOT_CONNECTED, for example, gives "0x80040209 (the pin is not connected)".
    return std::wstring(code) + L" (" + text + L")";
}

std::wstring DescribeWin32Error(DWORD error)
{
    std::wstring text = SystemMessage(error);
    if (!text.empty())
        return text;
    wchar_t code[32];
    // The word, a space and at most ten digits fit well within 32 characters.
    swprintf(code, 32, L"error %lu", static_cast<unsigned long>(error));
    return code;
}
