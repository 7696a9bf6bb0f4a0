/*
 * Shows the filter's property pages and sees that the edited settings end up somewhere.
 * EditFilterDefaults creates the filter and EditWithFilter runs the pages on it and reads back the
 * result. If the filter's own store cannot be written, OfferUserDefaults asks whether to save a
 * file for the user instead. The filter is released on both outcomes once it exists, and the
 * success line for its own store is printed only after that.
 */
#include "DefaultsEditor.h"

#include "FilterLoader.h"
#include "FilterSettings.h"
#include "QXVAddGuids.h"
#include "TextOut.h"
#include "UserDefaults.h"

namespace
{

// Asked in a message box: the pages were a window, and a user who opened them
// from the Start menu may have no console to answer in.
bool AskToSaveForUser(const std::wstring &why, const std::wstring &path)
{
    const std::wstring question = L"The settings were not stored: " + why +
                                  L".\n\nSave them as your own defaults in\n" + path +
                                  L"?\n\nqxvadd-run then applies them to its runs (its options on top; "
                                  L"--no-user-defaults skips them). Other programs that use the filter "
                                  L"keep its stored settings.";
    return MessageBoxW(GetConsoleWindow(), question.c_str(), kQXVAddFilterTitle,
                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

ToolResult OfferUserDefaults(IBaseFilter *pFilter, const std::wstring &why, const std::wstring &path,
                             const _ADDATTRIBUTES &settings)
{
    WriteLine(Stream::Err, L"qxvadd-run: the settings were not stored: " + why);
    // Without a path there is nowhere to save, so the user is not asked a question whose yes could
    // not be carried out.
    if (path.empty())
        return ToolResult(kExitFailure, L"nothing was stored: there is no application data folder (APPDATA) "
                                        L"to keep them for this user");
    // Declining is a failure too: the edits are lost, so the message lists them for the user to
    // note down.
    if (!AskToSaveForUser(why, path))
        return ToolResult(kExitFailure, L"nothing was stored (" + DescribeSettings(settings) + L")");
    ToolResult r = SaveUserDefaults(pFilter, path);
    if (r)
        WriteLine(Stream::Out, L"your defaults, in " + path + L": " + DescribeSettings(settings));
    return r;
}

ToolResult EditWithFilter(IBaseFilter *pFilter, const CFilterLoader &loader, const FilterOptions &options,
                          HANDLE hInterrupt, bool *pStored, _ADDATTRIBUTES *pSettings)
{
    std::wstring why;
    *pStored = CanStoreFilterDefaults(&why);
    const std::wstring userPath = UserDefaultsPath();
    // The user's file is loaded only when the filter cannot store its own settings, so that a
    // second edit continues from the first one's result.
    if (!*pStored && !options.noUserDefaults && UserDefaultsExist(userPath))
    {
        ToolResult r = LoadUserDefaults(pFilter, userPath);
        if (!r)
            return r;
        WriteLine(Stream::Err, L"qxvadd-run: the pages start from your defaults in " + userPath);
    }
    ToolResult r = ShowFilterProperties(pFilter, loader, hInterrupt);
    // Read while the filter still exists, since the caller needs the settings for its message
    // after the release.
    if (r)
        r = ReadFilterSettings(pFilter, pSettings);
    if (r && !*pStored)
        r = OfferUserDefaults(pFilter, why, userPath, *pSettings);
    return r;
}

} // namespace

ToolResult EditFilterDefaults(const FilterOptions &options, HANDLE hInterrupt)
{
    CFilterLoader loader;
    IBaseFilter *pFilter = nullptr;
    ToolResult r = loader.CreateFilter(options.modulePath, &pFilter);
    if (!r)
        return r;
    bool bStored = false;
    _ADDATTRIBUTES settings{};
    r = EditWithFilter(pFilter, loader, options, hInterrupt, &bStored, &settings);
    // Released, the filter stores its settings.
    pFilter->Release();
    // When the settings went to the user's file instead, bStored is false and OfferUserDefaults
    // has already said so.
    if (r && bStored)
        WriteLine(Stream::Out, L"stored settings: " + DescribeSettings(settings));
    return r;
}
