/*
 * Answers with g_hInst or, while that is null, the module containing QxModuleInstance's own code,
 * without adding a reference.
 */
#include "ModuleInstance.h"

HINSTANCE g_hInst = nullptr;

HINSTANCE QxModuleInstance()
{
    if (g_hInst)
        return g_hInst;
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&QxModuleInstance), &hModule);
    return hModule;
}
