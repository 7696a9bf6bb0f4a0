/*
 * Moves settings between the command line, files and the filter, which itself holds the settings
 * in force. ApplyFilterSettings lays one source over another, then reads the result back from the
 * filter, so callers see what it accepted. Saving goes the other way, through a temporary file
 * that the caller commits. The property frame runs modally on the calling thread, with a watcher
 * thread beside it that can close it on an interrupt. The functions share no state beyond the
 * filter passed in.
 */
#include "FilterSettings.h"

#include <atomic>
#include <cwchar>
#include <thread>
#include <vector>

#include "ComPtr.h"
#include "DisplayCheck.h"
#include "FilterLoader.h"
#include "QXVAddGuids.h"
#include "QXVAddInterfaces.h"
#include "Paths.h"
#include "TextOut.h"
#include "UserDefaults.h"

namespace
{

// 1 MiB. A file of exactly 1048576 bytes still passes, as the test is for greater.
constexpr DWORD kMaxSettingsFileSize = 1024 * 1024;

// A BSTR owned for the length of a call.
class CBstr
{
  public:
    // A BSTR carries its length in front of the text, so a plain wide string pointer can't stand
    // in for one.
    explicit CBstr(const std::wstring &text)
        : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~CBstr() { SysFreeString(m_b); }
    // A copy would free the same string twice.
    CBstr(const CBstr &) = delete;
    CBstr &operator=(const CBstr &) = delete;
    BSTR Get() const { return m_b; }

  private:
    BSTR m_b;
};

// The property frame is a visible dialog of this thread; the thread's other
// windows (COM's own among them) are left alone.
BOOL CALLBACK CloseWindowProc(HWND hwnd, LPARAM)
{
    wchar_t name[16] = {};
    // #32770 is the window class of dialogs. The close message is posted, not sent, so the watcher
    // thread never waits for the dialog to handle it.
    if (IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 16) && wcscmp(name, L"#32770") == 0)
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    // TRUE keeps the enumeration going to the thread's next window.
    return TRUE;
}

// Doubles as the check that this is the expected filter, hence kExitModule when the interface is
// missing.
ToolResult QueryVAdd(IBaseFilter *pFilter, CComPtr<IQXVAdd> &pVAdd)
{
    HRESULT hr = pVAdd.QueryFrom(pFilter, IID_IQXVAdd);
    if (FAILED(hr))
        return ToolResult(kExitModule, L"the filter is not the QUOR Video Add Filter (it has no IQXVAdd): " +
                                           DescribeHResult(hr));
    return ToolResult::Ok();
}

ToolResult QueryProcessorControl(IBaseFilter *pFilter, CComPtr<IQXProcessorControl> &pControl)
{
    HRESULT hr = pControl.QueryFrom(pFilter, IID_IQXProcessorControl);
    if (FAILED(hr))
        return ToolResult(kExitModule, L"the filter offers no IQXProcessorControl for INI settings: " +
                                           DescribeHResult(hr));
    return ToolResult::Ok();
}

} // namespace

ToolResult ReadFilterSettings(IBaseFilter *pFilter, _ADDATTRIBUTES *pInUse)
{
    CComPtr<IQXVAdd> pVAdd;
    ToolResult r = QueryVAdd(pFilter, pVAdd);
    if (!r)
        return r;
    HRESULT hr = pVAdd->GetAddAttributes(pInUse);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot read the filter's settings: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

// The order is the precedence: each later source overwrites what the earlier ones set. A failure
// returns at once and leaves the sources applied so far in the filter, and *pInUse is then not
// filled by the final read.
ToolResult ApplyFilterSettings(IBaseFilter *pFilter, const FilterOptions &options, _ADDATTRIBUTES *pInUse)
{
    CComPtr<IQXVAdd> pVAdd;
    ToolResult r = QueryVAdd(pFilter, pVAdd);
    if (!r)
        return r;

    // Without this flag the filter's current settings are the starting point.
    if (options.fromDefaults)
    {
        HRESULT hr = pVAdd->SetAddAttributes(qx::DefaultAddAttributes());
        if (FAILED(hr))
            return ToolResult(kExitFailure,
                              L"the filter refused its default settings: " + DescribeHResult(hr));
    }
    // Empty when fromDefaults is set, so the built-in defaults just applied are not covered by the
    // user's.
    const std::wstring userDefaults = UserDefaultsInUse(options);
    if (!userDefaults.empty())
    {
        r = LoadUserDefaults(pFilter, userDefaults);
        if (!r)
            return r;
    }
    if (!options.loadSettings.empty())
    {
        // A name without a folder would mean the Windows folder to the profile functions.
        const std::wstring path = FullPath(options.loadSettings);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ToolResult(kExitUsage,
                              Format(L"--settings %ls: no such file", options.loadSettings.c_str()));
        // A settings file is a few hundred bytes; the profile functions read
        // a file whole, and a huge one is no settings file.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
            (data.nFileSizeHigh || data.nFileSizeLow > kMaxSettingsFileSize))
            return ToolResult(
                kExitUsage,
                Format(L"--settings %ls: %.1f MiB is too large for a settings file "
                       L"(at most %u KiB)",
                       options.loadSettings.c_str(),
                       (double(data.nFileSizeHigh) * 4294967296.0 + data.nFileSizeLow) / (1024.0 * 1024.0),
                       kMaxSettingsFileSize / 1024));
        CComPtr<IQXProcessorControl> pControl;
        r = QueryProcessorControl(pFilter, pControl);
        if (!r)
            return r;
        CBstr name(path);
        HRESULT hr = pControl->LoadSettingsFromFile(name.Get());
        if (FAILED(hr))
            return ToolResult(kExitUsage, Format(L"--settings %ls: the file holds no complete [%ls] section",
                                                 options.loadSettings.c_str(), kQXVAddFilterTitle));
    }

    // The flags change a copy of the current settings, which is then set as a whole. A flag that
    // was not given leaves its field as the earlier sources made it.
    _ADDATTRIBUTES a{};
    HRESULT hr = pVAdd->GetAddAttributes(&a);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot read the filter's settings: " + DescribeHResult(hr));
    if (options.enable)
        a.bEnable = *options.enable ? 1 : 0;
    if (options.sliding)
        a.bPreserveFrameRate = *options.sliding ? 1 : 0;
    if (options.average)
        a.bAverage = *options.average ? 1 : 0;
    if (options.frames)
        a.nFrames = *options.frames;
    // One factor fills every slot. Several fill the slots from the first on and leave the rest:
    // 100 50 sets slots 0 and 1 only. With none the loop does not run.
    if (options.factors.size() == 1)
        for (int32_t &f : a.nFactors)
            f = options.factors[0];
    else
        for (size_t i = 0; i < options.factors.size(); ++i)
            a.nFactors[i] = options.factors[i];
    hr = pVAdd->SetAddAttributes(a);
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"the filter refused its settings: " + DescribeHResult(hr));
    // Read back rather than copied from a, so the caller gets the settings the filter holds.
    return ReadFilterSettings(pFilter, pInUse);
}

// Both options rule the file out before the disk is looked at; otherwise the path is returned only
// if the defaults exist there.
std::wstring UserDefaultsInUse(const FilterOptions &options)
{
    if (options.fromDefaults || options.noUserDefaults)
        return std::wstring();
    const std::wstring path = UserDefaultsPath();
    return UserDefaultsExist(path) ? path : std::wstring();
}

ToolResult RestoreFilterSettings(IBaseFilter *pFilter, const _ADDATTRIBUTES &settings)
{
    CComPtr<IQXVAdd> pVAdd;
    ToolResult r = QueryVAdd(pFilter, pVAdd);
    if (!r)
        return r;
    HRESULT hr = pVAdd->SetAddAttributes(settings);
    if (FAILED(hr))
        return ToolResult(kExitFailure,
                          L"cannot restore the filter's stored settings: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

ToolResult CheckSettingsFile(const std::wstring &path, bool overwrite)
{
    const std::wstring full = FullPath(path);
    const size_t slash = full.find_last_of(L"\\/");
    // The separator is kept: for C:\\a.ini the folder is C:\\, the root, while C: alone would mean
    // the current folder of that drive.
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash + 1);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ToolResult(kExitOutput, Format(L"--save-settings %ls: the folder %ls does not exist",
                                              path.c_str(), folder.c_str()));
    const DWORD attributes = GetFileAttributesW(full.c_str());
    // No attributes means there is no such file yet, so nothing can be overwritten.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ToolResult::Ok();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return ToolResult(kExitOutput, Format(L"--save-settings %ls: it is a folder", path.c_str()));
    if (!overwrite)
        return ToolResult(
            kExitOutputExists,
            Format(L"the settings file %ls exists; give --force to overwrite it", path.c_str()));
    return ToolResult::Ok();
}

// Does not put the file in place: on success the settings are in the temporary file, and the
// caller must still commit *pFile.
ToolResult SaveFilterSettings(IBaseFilter *pFilter, const FilterOptions &options, bool overwrite,
                              CStagedFile *pFile)
{
    if (options.saveSettings.empty())
        return ToolResult::Ok();
    CComPtr<IQXProcessorControl> pControl;
    ToolResult r = QueryProcessorControl(pFilter, pControl);
    if (!r)
        return r;
    // The filter writes a temporary file, empty so that the settings do not
    // join what a file held; the run moves it into place when it succeeds.
    r = pFile->Open(FullPath(options.saveSettings), overwrite, L"settings file");
    if (!r)
        return r;
    // The filter opens the file itself by name, so it is handed over before the save call.
    pFile->HandOver();
    CBstr name(pFile->Temporary());
    HRESULT hr = pControl->SaveSettingsToFile(name.Get());
    if (FAILED(hr))
    {
        pFile->Discard();
        return ToolResult(
            kExitOutput,
            Format(L"cannot write the settings file %ls: the filter could not store its settings in it "
                   L"(%ls)",
                   options.saveSettings.c_str(), DescribeHResult(hr).c_str()));
    }
    return ToolResult::Ok();
}

ToolResult ShowFilterProperties(IBaseFilter *pFilter, const CFilterLoader &loader, HANDLE hInterrupt)
{
    return ShowPropertyFrame(pFilter, kQXVAddFilterTitle, L"the filter", &loader, kExitModule, hInterrupt);
}

// Must be called on the thread that is to own the dialog, since the watcher looks for the frame
// among this thread's windows. The call blocks until the frame is closed.
ToolResult ShowPropertyFrame(IBaseFilter *pFilter, const std::wstring &caption, const std::wstring &what,
                             const CFilterLoader *pLoader, int failureCode, HANDLE hInterrupt)
{
    std::wstring why;
    if (!DisplayAvailable(&why))
        return ToolResult(kExitNoDisplay, L"the property pages need a display, and there is none: " + why);
    CComPtr<ISpecifyPropertyPages> pPropertyPages;
    HRESULT hr = pPropertyPages.QueryFrom(pFilter, IID_ISpecifyPropertyPages);
    if (FAILED(hr))
        return ToolResult(failureCode, what + L" has no property pages: " + DescribeHResult(hr));
    CAUUID pages = {};
    hr = pPropertyPages->GetPages(&pages);
    if (FAILED(hr))
        return ToolResult(failureCode, what + L" cannot list its property pages: " + DescribeHResult(hr));
    // The frame creates each page by CLSID: the module's own class objects
    // stand in for registrations while it is open.
    std::vector<DWORD> cookies;
    // Without a loader, or when the filter came by CLSID, nothing is registered here. A page that
    // can't be registered is passed over, and the frame is left to find it by its CLSID.
    for (ULONG i = 0; i < pages.cElems && pLoader; ++i)
    {
        CComPtr<IClassFactory> pFactory;
        DWORD cookie = 0;
        if (SUCCEEDED(pLoader->GetClassObject(pages.pElems[i], &pFactory)) &&
            SUCCEEDED(CoRegisterClassObject(pages.pElems[i], pFactory, CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie)))
            cookies.push_back(cookie);
    }
    // Ctrl+C closes the frame: it belongs to this thread, which is inside
    // the frame's message loop; a watcher asks it to close.
    const DWORD uiThread = GetCurrentThreadId();
    // Manual reset, so once set it stays set for both of the watcher's waits.
    HANDLE hClosed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> interrupted{false};
    std::thread watcher([&] {
        HANDLE waits[2] = {hClosed, hInterrupt};
        // The interrupt handle comes last, so a count of 1 leaves it out when there is none. If
        // both events are set, the lower index wins and the frame counts as closed by the user.
        const DWORD count = hInterrupt ? 2 : 1;
        if (WaitForMultipleObjects(count, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        interrupted = true;
        // Asks again every 100 ms until the frame has closed: an interrupt may arrive before the
        // dialog is visible, when a single pass would find nothing to close.
        do
            EnumThreadWindows(uiThread, CloseWindowProc, 0);
        while (WaitForSingleObject(hClosed, 100) == WAIT_TIMEOUT);
    });
    IUnknown *pObject = pFilter;
    hr = OleCreatePropertyFrame(GetConsoleWindow(), 0, 0, caption.c_str(), 1, &pObject, pages.cElems,
                                pages.pElems, GetUserDefaultLCID(), 0, nullptr);
    // The order matters: the event releases the watcher, without it the join would never return,
    // and the handle may be closed only when the watcher no longer waits on it.
    SetEvent(hClosed);
    watcher.join();
    CloseHandle(hClosed);
    for (DWORD cookie : cookies)
        CoRevokeClassObject(cookie);
    // GetPages allocated the array and leaves it to the caller to free. The registrations and the
    // frame both read it, so it goes last.
    CoTaskMemFree(pages.pElems);
    // Tested before hr, so an interrupt is reported as such whatever the frame returned.
    if (interrupted)
        return ToolResult(kExitInterrupted, L"interrupted: the property pages were closed");
    if (FAILED(hr))
        return ToolResult(kExitFailure, L"cannot show the property pages: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

// With the effect on and nFrames 4, a batch takes 4 inputs per output; a sliding window gives 1.
// Too few frames for the effect also give 1.
int32_t InputsPerOutput(const _ADDATTRIBUTES &s)
{
    return s.bEnable && s.nFrames >= qx::kMinFrames && !s.bPreserveFrameRate ? s.nFrames : 1;
}

std::wstring DescribeSettings(const _ADDATTRIBUTES &s)
{
    if (!s.bEnable)
        return L"effect off: every frame passes unchanged";
    std::wstring text = Format(s.bPreserveFrameRate ? L"sliding window of %d frames" : L"batch of %d frames",
                               static_cast<int>(s.nFrames));
    text += L", factors";
    // Lists only the factors in use: with nFrames 3 the first three slots, whatever the others
    // hold.
    for (int32_t i = 0; i < s.nFrames && i < qx::kFactorSlots; ++i)
        text += Format(L" %d", static_cast<int>(s.nFactors[i]));
    text += s.bAverage ? L", averaging on" : L", averaging off (frames are added)";
    return text;
}
