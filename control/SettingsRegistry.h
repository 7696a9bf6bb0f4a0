// The settings key in the registry: one REG_DWORD per field of the record.
#pragma once

#include "AddAttributes.h"

// Under HKEY_LOCAL_MACHINE; registration keeps its "Version" value here too.
constexpr char kSettingsKey[] = "SOFTWARE\\Quorvane Imaging, Inc.\\DShow\\Filters\\Add";

// Reads every value, giving each that cannot be read its default; "Frames"
// is at least 2 and "CurFrame" within the frame count. Other values are
// taken as stored.
_ADDATTRIBUTES LoadSettingsFromRegistry();

// Writes every value; a key that cannot be created or a value that cannot be
// written is skipped silently.
void SaveSettingsToRegistry(const _ADDATTRIBUTES &record);
