// The instance handle of the module this code is linked into: the one place
// that answers it, for resources (dialogs, strings, the type library) and for
// the module's file name.
#pragma once

#include <windows.h>

// Recorded by the DLL entry point at process attach.
extern HINSTANCE g_hInst;

// g_hInst; in a program that links the kit statically (and so has no DLL
// entry), that program's own module.
HINSTANCE QxModuleInstance();
