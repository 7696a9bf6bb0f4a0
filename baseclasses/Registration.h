// Generic self-registration of a module's classes from its factory templates.
#pragma once

#include <windows.h>

// Registering: each class under HKEY_CLASSES_ROOT\CLSID (display name,
// InprocServer32 with the module path, ThreadingModel "Both"), then every
// template with setup data in the default DirectShow filter category through
// the filter mapper. Unregistering: the filter entries first, then, if that
// succeeded, the class keys. "Not found" counts as success both ways.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
