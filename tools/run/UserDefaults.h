// The filter's defaults for one user: an INI file in the user's application
// data, for a process that cannot store the filter's own (machine-wide)
// defaults. Runs apply it after the stored settings, before --settings and
// the flags.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "ToolResult.h"

// %APPDATA%\QXVAdd\defaults.ini; empty when the user has no application data folder.
std::wstring UserDefaultsPath();
bool UserDefaultsExist(const std::wstring &path);

// Whether this process may write the filter's settings key, with the access
// the filter asks for when it stores its settings; if not, why in words.
bool CanStoreFilterDefaults(std::wstring *pWhy);

// Loads the user's defaults into the filter; a file without a complete
// section is refused with its name and the way to skip it.
ToolResult LoadUserDefaults(IBaseFilter *pFilter, const std::wstring &path);
// Saves the filter's settings as the user's defaults, making the folder and
// replacing an earlier file.
ToolResult SaveUserDefaults(IBaseFilter *pFilter, const std::wstring &path);
