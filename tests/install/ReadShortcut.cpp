// Prints what a shell link (.lnk) points at, as the shell reads it:
//
//   <target> <TAB> <arguments> <TAB> <working folder>
//
// Exit code 1 when the file cannot be loaded as a link.
//
// usage: qx_read_shortcut FILE.lnk
#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "ComPtr.h"

namespace
{

int Read(const wchar_t *file)
{
    CComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(&link));
    if (FAILED(hr))
    {
        std::fprintf(stderr, "no shell link object: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    CComPtr<IPersistFile> persist;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist));
    if (SUCCEEDED(hr))
        hr = persist->Load(file, STGM_READ);
    if (FAILED(hr))
    {
        std::fprintf(stderr, "%ls is no link: 0x%08lx\n", file, static_cast<unsigned long>(hr));
        return 1;
    }
    // The target as stored, without resolving it to wherever a file of that name is now.
    wchar_t target[MAX_PATH] = {}, arguments[1024] = {}, folder[MAX_PATH] = {};
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetArguments(arguments, 1024);
    link->GetWorkingDirectory(folder, MAX_PATH);
    std::printf("%ls\t%ls\t%ls\n", target, arguments, folder);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qx_read_shortcut FILE.lnk\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    const int code = Read(argv[1]);
    CoUninitialize();
    return code;
}
