#include "FileNamePattern.h"

namespace
{

struct Field
{
    size_t start = std::wstring::npos;
    size_t length = 0;
    int width = 0;
};

// Walks the pattern once: finds the number fields and checks every '%'.
bool Scan(const std::wstring &pattern, Field *pField, int *pCount, std::wstring *pReason)
{
    *pCount = 0;
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        if (pattern[i] != L'%')
            continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == L'%')
        {
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        if (j < pattern.size() && pattern[j] == L'0')
        {
            ++j;
            if (j < pattern.size() && pattern[j] >= L'1' && pattern[j] <= L'9')
                width = pattern[j++] - L'0';
            else
            {
                if (pReason)
                    *pReason = L"a number field is %d or %0Nd with N from 1 to 9";
                return false;
            }
        }
        if (j >= pattern.size() || pattern[j] != L'd')
        {
            if (pReason)
                *pReason = L"a '%' starts %d, %0Nd or %% (a percent sign)";
            return false;
        }
        ++*pCount;
        if (*pCount > 1)
        {
            if (pReason)
                *pReason = L"only one number field (%d) is allowed";
            return false;
        }
        pField->start = i;
        pField->length = j + 1 - i;
        pField->width = width;
        i = j;
    }
    return true;
}

std::wstring Unescape(const std::wstring &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L'%')
            ++i;
    }
    return out;
}

} // namespace

bool CFileNamePattern::Check(const std::wstring &pattern, std::wstring *pReason)
{
    Field field;
    int count = 0;
    return Scan(pattern, &field, &count, pReason);
}

bool CFileNamePattern::HasNumber(const std::wstring &pattern)
{
    Field field;
    int count = 0;
    return Scan(pattern, &field, &count, nullptr) && count == 1;
}

std::wstring CFileNamePattern::Expand(const std::wstring &pattern, uint64_t number)
{
    Field field;
    int count = 0;
    if (!Scan(pattern, &field, &count, nullptr) || count == 0)
        return Unescape(pattern);
    std::wstring digits = std::to_wstring(number);
    if (static_cast<int>(digits.size()) < field.width)
        digits.insert(0, field.width - digits.size(), L'0');
    return Unescape(pattern.substr(0, field.start)) + digits +
           Unescape(pattern.substr(field.start + field.length));
}
