// Creates the Video Add filter: from a module file through its class
// factory (no registration needed), or by CLSID when it is registered, with
// the module beside the program as the fallback.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "ToolResult.h"

class CFilterLoader
{
  public:
    CFilterLoader() = default;
    // Unloads a module it loaded, once nothing of it is in use.
    ~CFilterLoader();
    CFilterLoader(const CFilterLoader &) = delete;
    CFilterLoader &operator=(const CFilterLoader &) = delete;

    // modulePath empty: the registered class, else QXVAdd.dll beside the program.
    // Failures carry kExitModule.
    ToolResult CreateFilter(const std::wstring &modulePath, IBaseFilter **ppFilter);
    // Where the filter came from, for the log: a module path or "registered".
    const std::wstring &Origin() const { return m_origin; }
    // A class object of the module the filter was loaded from (its property
    // pages, say); E_UNEXPECTED when the filter came by CLSID.
    HRESULT GetClassObject(REFCLSID clsid, IClassFactory **ppFactory) const;

  private:
    ToolResult CreateFromModule(const std::wstring &path, IBaseFilter **ppFilter);

    HMODULE m_hModule = nullptr;
    std::wstring m_origin;
};
