/*
 * Moves the settings record between memory and the registry, one value per field. Loading and
 * saving spell the value names separately, except for the factor names, which share one helper, so
 * a renamed value must change in both. Loading does not fail: an unreadable value becomes its
 * default, and only the frame count and current frame are then corrected.
 */
#include "SettingsRegistry.h"

#include <cstdio>

#include "RegistryKey.h"

namespace
{

void FactorValueName(int slot, char (&name)[16])
{
    std::snprintf(name, sizeof(name), "Factor%d", slot);
}

// Four bytes are read straight into the value, whatever the value's type; a
// read that fails (missing, longer than four bytes, ...) gives the default.
int32_t ReadValue(const CRegistryKey &key, const char *name, int32_t defaultValue)
{
    if (!key)
        return defaultValue;
    // Data shorter than four bytes fills only part of the value; the rest stays 0.
    int32_t value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExA(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    return value;
}

void WriteValue(const CRegistryKey &key, const char *name, int32_t value)
{
    RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

} // namespace

_ADDATTRIBUTES LoadSettingsFromRegistry()
{
    CRegistryKey key;
    // The result is not checked here, because ReadValue tests the key before each query.
    key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ);

    _ADDATTRIBUTES a{};
    a.bEnable = ReadValue(key, "Enable", qx::kDefaultEnable);
    a.nFrames = ReadValue(key, "Frames", qx::kDefaultFrames);
    if (a.nFrames < qx::kMinFrames)
        a.nFrames = qx::kMinFrames;
    a.nCurFrame = ReadValue(key, "CurFrame", 0);
    // Frames is settled first, since it sets this limit: with 3 frames a stored 7 becomes 2, and
    // -4 becomes 0 below.
    if (a.nCurFrame > a.nFrames - 1)
        a.nCurFrame = a.nFrames - 1;
    if (a.nCurFrame < 0)
        a.nCurFrame = 0;
    for (int slot = 0; slot < qx::kFactorSlots; ++slot)
    {
        char name[16];
        FactorValueName(slot, name);
        a.nFactors[slot] = ReadValue(key, name, qx::kDefaultFactor);
    }
    a.bPreserveFrameRate = ReadValue(key, "PreserveFrameRate", 0);
    a.bAverage = ReadValue(key, "Average", 0);
    return a;
}

void SaveSettingsToRegistry(const _ADDATTRIBUTES &a)
{
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    WriteValue(key, "Enable", a.bEnable);
    WriteValue(key, "Frames", a.nFrames);
    WriteValue(key, "CurFrame", a.nCurFrame);
    WriteValue(key, "PreserveFrameRate", a.bPreserveFrameRate);
    WriteValue(key, "Average", a.bAverage);
    for (int slot = 0; slot < qx::kFactorSlots; ++slot)
    {
        char name[16];
        FactorValueName(slot, name);
        WriteValue(key, name, a.nFactors[slot]);
    }
}
