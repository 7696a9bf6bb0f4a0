// A registry key handle that closes itself.
#pragma once

#include <windows.h>

// Owns at most one open key. Copying is deleted because two owners would close the same handle
// twice.
class CRegistryKey
{
  public:
    CRegistryKey() = default;
    ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey &) = delete;
    CRegistryKey &operator=(const CRegistryKey &) = delete;

    LONG Open(HKEY parent, const char *subKey, REGSAM access)
    {
        // The key held before is given up first, so reuse leaks nothing, but it is gone even if
        // the open then fails. For the same reason parent must not be this object's own handle.
        Close();
        return RegOpenKeyExA(parent, subKey, 0, access, &m_hKey);
    }
    LONG Create(HKEY parent, const char *subKey, REGSAM access)
    {
        Close();
        return RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_hKey,
                               nullptr);
    }
    LONG Create(HKEY parent, const wchar_t *subKey, REGSAM access)
    {
        Close();
        return RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_hKey,
                               nullptr);
    }
    void Close()
    {
        // Resetting to null makes a second Close, such as the destructor's after an explicit one,
        // do nothing.
        if (m_hKey)
            RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    HKEY Get() const { return m_hKey; }
    explicit operator bool() const { return m_hKey != nullptr; }

  private:
    HKEY m_hKey = nullptr;
};
