#include "SettingsIni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keys in the order they are written, each with its field.
struct IniKey
{
    const char *name;
    int32_t _ADDATTRIBUTES::*field; // null for the factor slots
    int factorSlot;
};

const IniKey kIniKeys[] = {
    {"Frames", &_ADDATTRIBUTES::nFrames, -1},
    {"Factor0", nullptr, 0},
    {"Factor1", nullptr, 1},
    {"Factor2", nullptr, 2},
    {"Factor3", nullptr, 3},
    {"Factor4", nullptr, 4},
    {"Factor5", nullptr, 5},
    {"Factor6", nullptr, 6},
    {"Factor7", nullptr, 7},
    {"Factor8", nullptr, 8},
    {"Factor9", nullptr, 9},
    {"CurFrame", &_ADDATTRIBUTES::nCurFrame, -1},
    {"Enable", &_ADDATTRIBUTES::bEnable, -1},
    {"PreserveFrameRate", &_ADDATTRIBUTES::bPreserveFrameRate, -1},
    {"Average", &_ADDATTRIBUTES::bAverage, -1},
};

int32_t &FieldOf(_ADDATTRIBUTES &a, const IniKey &key)
{
    return key.field ? a.*key.field : a.nFactors[key.factorSlot];
}

// Section names and file names are handled as ANSI text.
std::string ToAnsi(LPCWSTR text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr);
    result.resize(static_cast<size_t>(size - 1));
    return result;
}

} // namespace

HRESULT SaveSettingsToIniFile(LPCWSTR fileName, LPCWSTR title, const _ADDATTRIBUTES &record)
{
    try {
        // Without a name the system would write into win.ini.
        if (!fileName || !*fileName)
            return E_INVALIDARG;
        const std::string file = ToAnsi(fileName);
        const std::string section = ToAnsi(title);
        if (!WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str()))
            return E_FAIL;
        _ADDATTRIBUTES a = record;
        for (const IniKey &key : kIniKeys) {
            char value[16];
            std::snprintf(value, sizeof(value), "%d", static_cast<int>(FieldOf(a, key)));
            if (!WritePrivateProfileStringA(section.c_str(), key.name, value, file.c_str()))
                return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT LoadSettingsFromIniFile(LPCWSTR fileName, LPCWSTR title, _ADDATTRIBUTES *pRecord)
{
    try {
        if (!pRecord)
            return E_POINTER;
        if (!fileName || !*fileName)
            return E_INVALIDARG;
        const std::string file = ToAnsi(fileName);
        const std::string section = ToAnsi(title);
        static const char kMissing[] = "Error";
        _ADDATTRIBUTES a{};
        for (const IniKey &key : kIniKeys) {
            char text[80];
            GetPrivateProfileStringA(section.c_str(), key.name, kMissing, text, sizeof(text), file.c_str());
            if (text[0] == '\0' || std::strcmp(text, kMissing) == 0)
                return E_FAIL;
            // Like atol: leading blanks, a sign, digits; 0 when no digit follows. strtol
            // keeps it defined for numbers beyond 32 bits.
            FieldOf(a, key) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        }
        *pRecord = a;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
