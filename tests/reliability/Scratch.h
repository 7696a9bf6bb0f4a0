// What a campaign process may change, kept to itself: HKEY_LOCAL_MACHINE is
// mapped onto a key of its own (so the filter's settings key is private to
// the process and tests running beside it are untouched), and files go to a
// folder of its own. Both are emptied between seeds and removed at the end,
// by the runner when the process did not live to do it.
#pragma once

#include <windows.h>

#include <string>

namespace qxrel
{

bool IsolateRegistry();
void ReleaseRegistry();
// Empties the private registry root and the scratch folder.
void ResetScratch();
// The scratch folder, with a trailing backslash.
const std::wstring &ScratchFolder();
// Removes what a child process left (its registry root and folder).
void CleanUpAfterChild(DWORD dwProcessId);

} // namespace qxrel
