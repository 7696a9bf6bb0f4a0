// The module's own copy of its instance handle. The module sets it when the
// process attaches; the Add Settings page loads its help texts through it.
#pragma once

#include <windows.h>

// The handle set by QxSetModuleInstance; until it is set, the module this
// code is linked into (a test program, when linked statically).
HINSTANCE QxModuleInstance();
void QxSetModuleInstance(HINSTANCE hInstance);
