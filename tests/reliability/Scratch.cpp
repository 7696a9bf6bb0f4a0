/*
 * Gives the process a registry root and a temporary folder whose names are built from its process
 * id, so either can be found again from the id alone. IsolateRegistry has to succeed before the
 * other functions have anything to work on, ResetScratch empties both places while keeping them in
 * use, and ReleaseRegistry undoes the mapping and removes them.
 */
#include "Scratch.h"

#include <cstdio>

namespace qxrel
{

namespace
{

HKEY g_hRoot;
std::wstring g_folder;

std::wstring RootPath(DWORD pid)
{
    wchar_t path[96];
    std::swprintf(path, 96, L"Software\\QXReliability\\%lu", static_cast<unsigned long>(pid));
    return path;
}

std::wstring FolderOf(DWORD pid)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t path[MAX_PATH + 32];
    std::swprintf(path, MAX_PATH + 32, L"%lsqxrel-%lu\\", temp, static_cast<unsigned long>(pid));
    return path;
}

void EmptyFolder(const std::wstring &folder, bool bRemove)
{
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW((folder + L"*").c_str(), &data);
    if (hFind != INVALID_HANDLE_VALUE)
    {
        do
        {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            {
                const std::wstring file = folder + data.cFileName;
                // The system keeps recently read profiles; this lets go of the file's.
                WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
                // DeleteFileW fails on a read-only file, so the attributes are reset first.
                SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(file.c_str());
            }
        } while (FindNextFileW(hFind, &data));
        FindClose(hFind);
    }
    if (bRemove)
        RemoveDirectoryW(folder.c_str());
}

} // namespace

bool IsolateRegistry()
{
    const std::wstring root = RootPath(GetCurrentProcessId());
    // Process ids are reused, so a key left under the same id is dropped first.
    RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &g_hRoot,
                        nullptr) != ERROR_SUCCESS)
        return false;
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, g_hRoot) != ERROR_SUCCESS)
        return false;
    g_folder = FolderOf(GetCurrentProcessId());
    CreateDirectoryW(g_folder.c_str(), nullptr);
    return true;
}

void ReleaseRegistry()
{
    // The mapping is lifted before its key is closed and deleted.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (g_hRoot)
        RegCloseKey(g_hRoot);
    g_hRoot = nullptr;
    CleanUpAfterChild(GetCurrentProcessId());
}

void ResetScratch()
{
    // A null subkey deletes the contents but keeps the key itself, so the mapping onto it stays
    // valid.
    if (g_hRoot)
        RegDeleteTreeW(g_hRoot, nullptr);
    if (!g_folder.empty())
        EmptyFolder(g_folder, false);
}

const std::wstring &ScratchFolder()
{
    return g_folder;
}

void CleanUpAfterChild(DWORD dwProcessId)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, RootPath(dwProcessId).c_str());
    EmptyFolder(FolderOf(dwProcessId), true);
}

} // namespace qxrel
