#include "SettingsRegistry.h"

#include "RegistryKey.h"
#include "SettingsValues.h"

namespace
{

// The order the values are written in, and so the order in which a new key
// lists them; the factor slots follow.
constexpr SettingsValueIndex kWriteOrder[] = {kValueEnable, kValueFrames, kValueCurFrame,
                                              kValuePreserveFrameRate, kValueAverage};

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
    key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ);

    // A value that cannot be read keeps the default.
    _ADDATTRIBUTES a = qx::DefaultAddAttributes();
    for (const SettingsValue &value : kSettingsValues)
        SettingsField(a, value) = ReadValue(key, value.name, SettingsField(a, value));
    if (a.nFrames < qx::kMinFrames)
        a.nFrames = qx::kMinFrames;
    if (a.nCurFrame > a.nFrames - 1)
        a.nCurFrame = a.nFrames - 1;
    if (a.nCurFrame < 0)
        a.nCurFrame = 0;
    return a;
}

void SaveSettingsToRegistry(const _ADDATTRIBUTES &record)
{
    CRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    for (SettingsValueIndex index : kWriteOrder)
        WriteValue(key, kSettingsValues[index].name, SettingsField(record, kSettingsValues[index]));
    for (int slot = 0; slot < qx::kFactorSlots; ++slot)
    {
        const SettingsValue &value = kSettingsValues[kValueFactor0 + slot];
        WriteValue(key, value.name, SettingsField(record, value));
    }
}
