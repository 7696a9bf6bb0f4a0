#include "DisplayCheck.h"

#include <windows.h>

namespace
{

bool UnderWine()
{
    // ntdll.dll is mapped into every Windows process, so its handle is there without loading it;
    // Wine's copy exports this additional name.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring ReadString(HKEY root, const std::wstring &key, const wchar_t *value)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t text[256] = {};
    // One character is held back from the query: a registry string may be stored without its
    // terminator, and the zeroed last element then ends it.
    DWORD cb = sizeof(text) - sizeof(wchar_t), type = 0;
    const LONG result = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE *>(text), &cb);
    RegCloseKey(h);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : std::wstring();
}

// The driver Wine's desktop draws with: the desktop window names its display
// device, and the device's key names the driver ("winex11.drv", "null").
std::wstring WineDesktopDriver()
{
    const HANDLE atom = GetPropW(GetDesktopWindow(), L"__wine_display_device_guid");
    wchar_t guid[64] = {};
    // The window property holds a global atom, not a pointer, so its text has to be looked up.
    if (atom && GlobalGetAtomNameW(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(atom)), guid, 63))
    {
        const std::wstring driver =
            ReadString(HKEY_LOCAL_MACHINE,
                       std::wstring(L"System\\CurrentControlSet\\Control\\Video\\{") + guid + L"}\\0000",
                       L"GraphicsDriver");
        if (!driver.empty())
            return driver;
    }
    // Otherwise the configured list, when it names the null driver alone.
    return ReadString(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics");
}

} // namespace

bool DisplayAvailable(std::wstring *pWhy)
{
    USEROBJECTFLAGS flags = {};
    if (GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof(flags), nullptr) &&
        !(flags.dwFlags & WSF_VISIBLE))
    {
        *pWhy = L"this session has no visible desktop";
        return false;
    }
    if (UnderWine() && WineDesktopDriver() == L"null")
    {
        // Wine keeps the driver its desktop started with for as long as the
        // prefix's server runs: a display set now does not change it.
        *pWhy = GetEnvironmentVariableW(L"DISPLAY", nullptr, 0)
                    ? L"DISPLAY is set, but this Wine prefix's server was started without a display (by "
                      L"a run that is still going or has just ended) and draws with its null driver "
                      L"until it ends"
                    : L"Wine draws with its null driver, as no X display was found (set DISPLAY)";
        return false;
    }
    return true;
}
