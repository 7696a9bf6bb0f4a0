// A module that fails inside the program that loads it, as QX_CRASH says: a
// page fault ("fault"), an abort ("abort"), or an exception nothing catches
// ("throw"). The tool must end with its own exit code for an internal error,
// never with one that reads as a handled failure.
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

STDAPI DllGetClassObject(REFCLSID, REFIID, void **ppv)
{
    char kind[16] = {};
    GetEnvironmentVariableA("QX_CRASH", kind, sizeof kind);
    if (!lstrcmpA(kind, "abort"))
        std::abort();
    if (!lstrcmpA(kind, "throw"))
        throw std::runtime_error("thrown across the module's boundary");
    volatile int *volatile pNowhere = nullptr;
    *pNowhere = 1;
    if (ppv)
        *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    return S_OK;
}
