// Makes the filter's settings key read-only for everyone, as it is for a
// user without administrator rights, in this program's registry view; or
// writable for everyone again.
//
// usage: qx_deny_settings_write deny|allow
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cwchar>

namespace
{

const wchar_t kSettingsKey[] = L"SOFTWARE\\Quorvane Imaging, Inc.\\DShow\\Filters\\Add";

// Owns one registry handle, so that each early return in SetAccess still closes it. m_h stays
// null, and nothing is closed, when the key could not be opened.
class CKey
{
  public:
    ~CKey()
    {
        if (m_h)
            RegCloseKey(m_h);
    }
    HKEY *Receive() { return &m_h; }
    HKEY Get() const { return m_h; }

  private:
    HKEY m_h = nullptr;
};

class CSid
{
  public:
    ~CSid()
    {
        if (m_p)
            FreeSid(m_p);
    }
    PSID *Receive() { return &m_p; }
    PSID Get() const { return m_p; }

  private:
    PSID m_p = nullptr;
};

DWORD SetAccess(bool deny)
{
    CKey key;
    // Creates the key when it is absent, so there is something to protect. It asks only for
    // READ_CONTROL and WRITE_DAC, since those rights are still granted after "deny", when a
    // request for write access would fail.
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  READ_CONTROL | WRITE_DAC, nullptr, key.Receive(), nullptr);
    if (result != ERROR_SUCCESS)
        return static_cast<DWORD>(result);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    CSid everyone;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, everyone.Receive()))
        return GetLastError();
    EXPLICIT_ACCESSW entries[2] = {};
    // Writing is denied by omission: KEY_READ lacks KEY_SET_VALUE and KEY_CREATE_SUB_KEY, so no
    // deny entry is needed.
    entries[0].grfAccessPermissions = deny ? KEY_READ : KEY_ALL_ACCESS;
    entries[0].grfAccessMode = GRANT_ACCESS;
    entries[1].grfAccessPermissions = READ_CONTROL | WRITE_DAC; // so that "allow" can undo it
    entries[1].grfAccessMode = GRANT_ACCESS;
    for (EXPLICIT_ACCESSW &e : entries)
    {
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        // Stores the SID's address, not a copy, so everyone must outlive the SetEntriesInAclW
        // call.
        e.Trustee.ptstrName = static_cast<LPWSTR>(everyone.Get());
    }
    PACL acl = nullptr;
    // With no old ACL to merge, the new one holds these grants alone.
    DWORD error = SetEntriesInAclW(2, entries, nullptr, &acl);
    if (error != ERROR_SUCCESS)
        return error;
    // The protected flag keeps out entries inherited from the parent key, through which
    // administrators could otherwise still write.
    error = SetSecurityInfo(key.Get(), SE_REGISTRY_KEY,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            acl, nullptr);
    LocalFree(acl);
    return error;
}

} // namespace

// Exit code 0 on success, 1 when the access could not be changed, 2 for wrong usage.
int wmain(int argc, wchar_t **argv)
{
    if (argc != 2 || (wcscmp(argv[1], L"deny") != 0 && wcscmp(argv[1], L"allow") != 0))
    {
        std::fprintf(stderr, "usage: qx_deny_settings_write deny|allow\n");
        return 2;
    }
    const DWORD error = SetAccess(wcscmp(argv[1], L"deny") == 0);
    if (error != ERROR_SUCCESS)
    {
        std::fprintf(stderr, "cannot change the settings key's access: error %lu\n", error);
        return 1;
    }
    return 0;
}
