// --edit-defaults: the property pages on a filter of the tool's own, whose
// settings the filter stores when it is released. A process that may not
// store them is told so when the pages close, and may keep them as the
// user's own defaults instead.
#pragma once

#include <windows.h>

#include "Options.h"
#include "ToolResult.h"

ToolResult EditFilterDefaults(const FilterOptions &options, HANDLE hInterrupt);
