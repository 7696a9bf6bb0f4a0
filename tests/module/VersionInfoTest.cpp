// The version resources of the shipped module and program, read the way
// Explorer's properties and installers read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "resource.h"

namespace
{

std::wstring BesideThisProgram(const wchar_t *name)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::wstring Widen(const char *text)
{
    std::wstring wide;
    // Going through unsigned char keeps bytes above 0x7F positive where char is signed: 0xA9
    // becomes 0x00A9, not 0xFFA9.
    for (const char *p = text; *p; ++p)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return wide;
}

struct VersionInfo
{
    // Set only after every step of the constructor has succeeded. Otherwise fixed stays zeroed, so
    // callers check this before they use the rest.
    bool found = false;
    VS_FIXEDFILEINFO fixed{};
    std::vector<BYTE> block;

    explicit VersionInfo(const std::wstring &path)
    {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        if (!size)
            return;
        block.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
            return;
        void *pFixed = nullptr;
        UINT cb = 0;
        // VerQueryValueW returns a pointer into block, so the structure is copied, after checking
        // that the block holds a complete one.
        if (!VerQueryValueW(block.data(), L"\\", &pFixed, &cb) || cb < sizeof(fixed))
            return;
        fixed = *static_cast<VS_FIXEDFILEINFO *>(pFixed);
        found = true;
    }

    // A string of the US English, Unicode block.
    std::wstring String(const wchar_t *name)
    {
        void *pText = nullptr;
        UINT cch = 0;
        // The key's digits are the language 0x0409 followed by the code page 0x04B0, which is
        // 1200, Unicode. Strings stored under another pair are reported as <missing>.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), key.c_str(), &pText, &cch) || !pText)
            return L"<missing>";
        return static_cast<const wchar_t *>(pText);
    }
};

INT_PTR CALLBACK NoDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE leaves each message to the dialog manager, so the controls show just the text of the
    // template.
    return FALSE;
}

// The notice line exactly as the About page shows it, from the module's own
// dialog template.
std::wstring AboutPageNotice(const std::wstring &modulePath)
{
    // Mapped as data, the module's code does not run, but its dialog template can still be used.
    HMODULE module = LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return L"<module not loaded>";
    std::wstring text = L"<no dialog>";
    // A template with the child style cannot be created without a parent window, so the desktop
    // serves as one.
    HWND dialog =
        CreateDialogParamW(module, MAKEINTRESOURCEW(IDD_ABOUT), GetDesktopWindow(), NoDialogProc, 0);
    if (dialog)
    {
        wchar_t buffer[256] = L"";
        GetDlgItemTextW(dialog, IDC_ABOUT_NOTICE, buffer, 256);
        text = buffer;
        DestroyWindow(dialog);
    }
    FreeLibrary(module);
    return text;
}

TEST(VersionResource, TheModuleAndTheProgramCarryTheProjectVersionAndTheAboutPageNotice)
{
    const std::wstring notice = AboutPageNotice(BesideThisProgram(L"QXVAdd.dll"));
    // rfind with position 0 tests only the start of the text. The placeholders for a failed load
    // begin with '<', so they stop the test here.
    ASSERT_EQ(notice.rfind(L"Copyright", 0), 0u) << "About page notice: " << testing::PrintToString(notice);

    struct Row
    {
        const wchar_t *file;
        DWORD fileType;
        const wchar_t *description;
    } rows[] = {
        {L"QXVAdd.dll", VFT_DLL, L"QUOR Video Add Filter (DirectShow video filter)"},
        {L"qxvadd-run.exe", VFT_APP, L"Runs a video through the QUOR Video Add Filter"},
    };
    const std::wstring version = Widen(QX_TEST_VERSION);
    for (const Row &row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.file)));
        VersionInfo info(BesideThisProgram(row.file));
        ASSERT_TRUE(info.found);
        EXPECT_EQ(info.fixed.dwSignature, 0xFEEF04BDu);
        // MAKELONG takes the low word first, so the major number lands in the high word: version
        // 2.5 would be 0x00020005. The next line puts the patch number high and 0 low.
        EXPECT_EQ(info.fixed.dwFileVersionMS, MAKELONG(QX_TEST_VERSION_MINOR, QX_TEST_VERSION_MAJOR));
        EXPECT_EQ(info.fixed.dwFileVersionLS, MAKELONG(0, QX_TEST_VERSION_PATCH));
        EXPECT_EQ(info.fixed.dwProductVersionMS, info.fixed.dwFileVersionMS);
        EXPECT_EQ(info.fixed.dwProductVersionLS, info.fixed.dwFileVersionLS);
        EXPECT_EQ(info.fixed.dwFileType, row.fileType);
        EXPECT_EQ(info.String(L"FileVersion"), version);
        EXPECT_EQ(info.String(L"ProductVersion"), version);
        EXPECT_EQ(info.String(L"FileDescription"), row.description);
        EXPECT_EQ(info.String(L"ProductName"), L"QUOR Video Add Filter");
        EXPECT_EQ(info.String(L"CompanyName"), L"Quorvane Imaging, Inc.");
        EXPECT_EQ(info.String(L"LegalCopyright"), notice);
        EXPECT_EQ(info.String(L"OriginalFilename"), row.file);
    }
}

} // namespace
