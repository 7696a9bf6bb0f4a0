/*
 * A handle once set wins; until then each call asks the loader which module contains this
 * function's address, and that result is not stored.
 */
#include "ModuleInstance.h"

namespace
{
HINSTANCE g_hModuleInstance = nullptr;
} // namespace

HINSTANCE QxModuleInstance()
{
    if (g_hModuleInstance)
        return g_hModuleInstance;
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&QxModuleInstance), &hModule);
    return hModule;
}

void QxSetModuleInstance(HINSTANCE hInstance)
{
    g_hModuleInstance = hInstance;
}
