// The module's entry point as the kit sees it.
#pragma once

#include <windows.h>

#include "ModuleInstance.h"

// Turns off thread notifications, records the instance handle and runs each
// template's init routine at attach and detach. Returns TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
