// Paths as the program sees them: its own folder, and absolute names.
#pragma once

#include <string>

// The full path of the module this program runs from, and its folder.
std::wstring ProgramFolder();
// An absolute path for `path` (relative paths are taken from the current folder).
std::wstring FullPath(const std::wstring &path);
