// The settings section of an INI file, written and read on request.
#pragma once

#include <windows.h>

#include "AddAttributes.h"

// Replaces the section `title` of `fileName` by the fifteen keys of `record`.
// S_OK, E_FAIL when the section cannot be cleared or a key cannot be written,
// E_INVALIDARG for a missing file name.
HRESULT SaveSettingsToIniFile(LPCWSTR fileName, LPCWSTR title, const _ADDATTRIBUTES &record);

// Reads the fifteen keys of section `title` into `*pRecord`. E_FAIL (and
// *pRecord untouched) when the file, the section or any key is missing or
// empty; E_INVALIDARG for a missing file name.
HRESULT LoadSettingsFromIniFile(LPCWSTR fileName, LPCWSTR title, _ADDATTRIBUTES *pRecord);
