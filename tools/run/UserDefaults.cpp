/*
 * Keeps one user's filter settings in an INI file and tells whether the machine-wide ones could be
 * written instead. The caller gets the path once and passes it to the check, load and save
 * functions. Loading and saving go through the filter's IQXProcessorControl, so the filter itself
 * reads and writes the settings. Each failure comes back as a ToolResult with an exit code and a
 * message for the user.
 */
#include "UserDefaults.h"

#include <shlobj.h>

#include <string>

#include "ComPtr.h"
#include "QXVAddGuids.h"
#include "QXVAddInterfaces.h"
#include "SettingsRegistry.h"
#include "StagedFile.h"
#include "TextOut.h"

namespace
{

const wchar_t kFolder[] = L"QXVAdd";
const wchar_t kFile[] = L"defaults.ini";

// Owns a registry key for one scope. The handle stays null when opening fails, and then nothing is
// closed.
class CRegKey
{
  public:
    CRegKey() = default;
    ~CRegKey()
    {
        if (m_h)
            RegCloseKey(m_h);
    }
    CRegKey(const CRegKey &) = delete;
    CRegKey &operator=(const CRegKey &) = delete;
    // For one open per object: a second would overwrite the handle without closing the first.
    HKEY *Receive() { return &m_h; }

  private:
    HKEY m_h = nullptr;
};

// Owns a BSTR for the length of a call into the filter. SysFreeString accepts null, so a failed
// allocation needs no case of its own in the destructor.
class CBstr
{
  public:
    explicit CBstr(const std::wstring &text)
        : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~CBstr() { SysFreeString(m_b); }
    CBstr(const CBstr &) = delete;
    CBstr &operator=(const CBstr &) = delete;
    BSTR Get() const { return m_b; }

  private:
    BSTR m_b;
};

ToolResult QueryControl(IBaseFilter *pFilter, CComPtr<IQXProcessorControl> &pControl)
{
    HRESULT hr = pControl.QueryFrom(pFilter, IID_IQXProcessorControl);
    if (FAILED(hr))
        return ToolResult(kExitModule, L"the filter offers no IQXProcessorControl for INI settings: " +
                                           DescribeHResult(hr));
    return ToolResult::Ok();
}

// Without the closing backslash: C:\a\b.ini gives C:\a, and a name with no backslash gives an
// empty string.
std::wstring FolderOf(const std::wstring &path)
{
    const size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

} // namespace

std::wstring UserDefaultsPath()
{
    wchar_t appData[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
    // The call returns 0 for a missing variable and the size it needs for one that is too long; in
    // both cases the buffer holds no usable path and the shell is asked.
    if (n == 0 || n >= MAX_PATH)
    {
        if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
            return std::wstring();
    }
    std::wstring path = appData;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path + kFolder + L'\\' + kFile;
}

bool UserDefaultsExist(const std::wstring &path)
{
    // An empty path, from a user without a data folder, counts as no file, and so does a folder of
    // that name.
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CanStoreFilterDefaults(std::wstring *pWhy)
{
    CRegKey settingsKey;
    // Opens the key or creates it, so a successful test can leave a new, empty key behind. Only a
    // real open with full access shows whether this process may write there.
    const LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, settingsKey.Receive(), nullptr);
    if (result == ERROR_SUCCESS)
        return true;
    const std::string name = kSettingsKey;
    // Widens the name char by char, which is right for ASCII only.
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\" + std::wstring(name.begin(), name.end());
    if (result == ERROR_ACCESS_DENIED)
        *pWhy =
            L"storing the filter's defaults for everyone needs administrator rights, and this process may "
            L"not write " +
            key;
    else
        *pWhy =
            key + L" cannot be written: " + DescribeHResult(HRESULT_FROM_WIN32(static_cast<DWORD>(result)));
    return false;
}

ToolResult LoadUserDefaults(IBaseFilter *pFilter, const std::wstring &path)
{
    CComPtr<IQXProcessorControl> pControl;
    ToolResult r = QueryControl(pFilter, pControl);
    if (!r)
        return r;
    CBstr name(path);
    // Whatever the HRESULT, a failed load ends as kExitUsage, since the user can mend it in the
    // ways the message names.
    if (FAILED(pControl->LoadSettingsFromFile(name.Get())))
        return ToolResult(kExitUsage, Format(L"your defaults %ls hold no complete [%ls] section: save them "
                                             L"again with --edit-defaults, delete the file, or give "
                                             L"--no-user-defaults",
                                             path.c_str(), kQXVAddFilterTitle));
    return ToolResult::Ok();
}

ToolResult SaveUserDefaults(IBaseFilter *pFilter, const std::wstring &path)
{
    CComPtr<IQXProcessorControl> pControl;
    ToolResult r = QueryControl(pFilter, pControl);
    if (!r)
        return r;
    const std::wstring folder = FolderOf(path);
    // Makes missing parent folders too, and needs a full path. A folder that is already there is
    // the usual case from the second save on.
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        return ToolResult(kExitOutput, Format(L"cannot make the folder %ls: %ls", folder.c_str(),
                                              DescribeHResult(HRESULT_FROM_WIN32(made)).c_str()));
    // Written whole under a temporary name, so that a failure leaves the old file.
    CStagedFile file;
    r = file.Open(path, true, L"settings file");
    if (!r)
        return r;
    file.HandOver();
    CBstr name(file.Temporary());
    // The filter opens the file by name, so it is given the temporary name and never `path`; the
    // old defaults stay in place until Commit().
    HRESULT hr = pControl->SaveSettingsToFile(name.Get());
    if (FAILED(hr))
    {
        file.Discard();
        return ToolResult(kExitOutput,
                          Format(L"cannot write %ls: the filter could not store its settings in it "
                                 L"(%ls)",
                                 path.c_str(), DescribeHResult(hr).c_str()));
    }
    return file.Commit();
}
