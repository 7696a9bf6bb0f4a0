// The values the settings record is stored as: one name per field and
// factor slot, the same in the registry key and in an INI section.
#pragma once

#include "AddAttributes.h"

// The rows of kSettingsValues, in the order an INI section lists them.
enum SettingsValueIndex : int
{
    kValueFrames,
    kValueFactor0, // Factor0 to Factor9, in slot order
    kValueCurFrame = kValueFactor0 + qx::kFactorSlots,
    kValueEnable,
    kValuePreserveFrameRate,
    kValueAverage,
    kSettingsValueCount
};

struct SettingsValue
{
    const char *name;
    int32_t _ADDATTRIBUTES::*field; // null for a factor slot
    int factorSlot;                 // -1 for the other fields
};

inline constexpr SettingsValue kSettingsValues[kSettingsValueCount] = {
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

// The field of `record` that `value` stores.
inline int32_t &SettingsField(_ADDATTRIBUTES &record, const SettingsValue &value)
{
    return value.field ? record.*value.field : record.nFactors[value.factorSlot];
}
inline int32_t SettingsField(const _ADDATTRIBUTES &record, const SettingsValue &value)
{
    return value.field ? record.*value.field : record.nFactors[value.factorSlot];
}
