// A COM server whose registration always fails, as one does without the
// rights to write the registry: the setup program must stop and undo.
#include <windows.h>

STDAPI DllRegisterServer()
{
    return E_ACCESSDENIED;
}

STDAPI DllUnregisterServer()
{
    return S_OK;
}

STDAPI DllGetClassObject(REFCLSID, REFIID, void **ppv)
{
    if (ppv)
        *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    return S_OK;
}
