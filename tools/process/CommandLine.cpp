#include "CommandLine.h"

std::wstring QuoteArgument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    // Inside quotes, backslashes are literal unless they precede a quote:
    // then each doubles, and the quote is escaped. Trailing backslashes
    // double too, as the closing quote follows them.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        if (c == L'"')
        {
            quoted.append(backslashes * 2 + 1, L'\\');
            quoted += L'"';
        }
        else
        {
            quoted.append(backslashes, L'\\');
            quoted += c;
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring JoinCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments)
{
    // The program name ends at the next quote (when it starts with one) or
    // at white space, and backslashes mean nothing in it.
    if (program.empty() || program.find(L'"') != std::wstring::npos)
        return std::wstring();
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring &a : arguments)
        line += L" " + QuoteArgument(a);
    return line;
}
