// The module's own copy of its instance handle, set at process attach; the
// property pages load their help texts through it.
#pragma once

#include <windows.h>

extern HINSTANCE g_hModuleInstance;
