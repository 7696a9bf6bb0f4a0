// The filter's settings as the tool sets them: the INI load, the flags on
// top through IQXVAdd::SetAddAttributes, the INI save, the property frame.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "AddAttributes.h"
#include "Options.h"
#include "StagedFile.h"
#include "ToolResult.h"

// Applies `options` to the filter and reads back the settings in force: the
// user's defaults (unless options.fromDefaults or noUserDefaults), the INI
// file of --settings, then the flags.
ToolResult ApplyFilterSettings(IBaseFilter *pFilter, const FilterOptions &options, _ADDATTRIBUTES *pInUse);
// The user's defaults file that ApplyFilterSettings loads; empty if none.
std::wstring UserDefaultsInUse(const FilterOptions &options);
// Puts back settings read earlier: the filter stores its settings when it is
// destroyed, and a run's flags are not meant to outlive the run.
ToolResult RestoreFilterSettings(IBaseFilter *pFilter, const _ADDATTRIBUTES &settings);
// Up front: the settings file's folder exists, the file is not a folder, and
// an existing file is replaced only with --force (kExitOutputExists).
ToolResult CheckSettingsFile(const std::wstring &path, bool overwrite);
// Saves the settings in force for options.saveSettings, if given, into
// *pFile's temporary file; committing *pFile puts them in place, replacing
// an existing file only when `overwrite`. Failures name the file and the
// reason in words.
ToolResult SaveFilterSettings(IBaseFilter *pFilter, const FilterOptions &options, bool overwrite,
                              CStagedFile *pFile);
class CFilterLoader;

// Shows the filter's property pages in a modal frame; returns when it is
// closed. Pages of a module loaded from its file are made available to the
// frame for the time it is shown, as they are not registered. Without a
// display it fails at once (kExitNoDisplay); when hInterrupt is set the
// frame is closed and the result is kExitInterrupted.
ToolResult ShowFilterProperties(IBaseFilter *pFilter, const CFilterLoader &loader, HANDLE hInterrupt);
// The same for any filter's pages (a capture device's own, for one): the
// frame titled "Properties for <caption>"; `what` names the filter in the
// messages, which carry failureCode. pLoader: where unregistered pages
// come from, if anywhere.
ToolResult ShowPropertyFrame(IBaseFilter *pFilter, const std::wstring &caption, const std::wstring &what,
                             const CFilterLoader *pLoader, int failureCode, HANDLE hInterrupt);
// The settings in force, read back from the filter.
ToolResult ReadFilterSettings(IBaseFilter *pFilter, _ADDATTRIBUTES *pInUse);

// Input frames per output frame: N in batch mode with the effect on, else 1.
int32_t InputsPerOutput(const _ADDATTRIBUTES &settings);
// "batch of 4 frames, factors 100 50 25 10, averaging on" and the like.
std::wstring DescribeSettings(const _ADDATTRIBUTES &settings);
