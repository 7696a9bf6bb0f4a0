#include "SettingsIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "SettingsValues.h"

namespace
{

// Section names and file names are handled as ANSI text. Null when memory
// runs out (the text is made without exceptions, which cannot be thrown once
// memory is exhausted).
std::unique_ptr<char[]> ToAnsi(LPCWSTR text)
{
    const int size = text ? WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
    std::unique_ptr<char[]> result(new (std::nothrow) char[size > 0 ? size : 1]);
    if (!result)
        return result;
    result[0] = '\0';
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text, -1, result.get(), size, nullptr, nullptr);
    return result;
}

} // namespace

HRESULT SaveSettingsToIniFile(LPCWSTR fileName, LPCWSTR title, const _ADDATTRIBUTES &record)
{
    // Without a name the system would write into win.ini.
    if (!fileName || !*fileName)
        return E_INVALIDARG;
    const std::unique_ptr<char[]> file = ToAnsi(fileName);
    const std::unique_ptr<char[]> section = ToAnsi(title);
    if (!file || !section)
        return E_OUTOFMEMORY;
    if (!WritePrivateProfileStringA(section.get(), nullptr, nullptr, file.get()))
        return E_FAIL;
    for (const SettingsValue &key : kSettingsValues)
    {
        char value[16];
        std::snprintf(value, sizeof(value), "%d", static_cast<int>(SettingsField(record, key)));
        if (!WritePrivateProfileStringA(section.get(), key.name, value, file.get()))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT LoadSettingsFromIniFile(LPCWSTR fileName, LPCWSTR title, _ADDATTRIBUTES *pRecord)
{
    if (!pRecord)
        return E_POINTER;
    if (!fileName || !*fileName)
        return E_INVALIDARG;
    const std::unique_ptr<char[]> file = ToAnsi(fileName);
    const std::unique_ptr<char[]> section = ToAnsi(title);
    if (!file || !section)
        return E_OUTOFMEMORY;
    static const char kMissing[] = "Error";
    _ADDATTRIBUTES a{};
    for (const SettingsValue &key : kSettingsValues)
    {
        char text[80];
        GetPrivateProfileStringA(section.get(), key.name, kMissing, text, sizeof(text), file.get());
        if (text[0] == '\0' || std::strcmp(text, kMissing) == 0)
            return E_FAIL;
        // Like atol: leading blanks, a sign, digits; 0 when no digit follows. strtol
        // keeps it defined for numbers beyond 32 bits.
        SettingsField(a, key) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    }
    *pRecord = a;
    return S_OK;
}
