// Paths as the program sees them: its own folder, and absolute names.
#pragma once

#include <string>

// The full path of the module this program runs from, and its folder.
std::wstring ProgramFolder();
// An absolute path for `path` (relative paths are taken from the current folder).
std::wstring FullPath(const std::wstring &path);
// The device name a path's last part stands for on Windows ("AUX" for
// "aux.mp4", "COM1" for "com1.txt"), or empty. Opening such a name opens the
// device, whatever folder it is in.
std::wstring ReservedDeviceName(const std::wstring &path);
// Some file of an image sequence exists: for a numbered pattern one of the
// numbers 0 to 4 (where ffmpeg looks for the first), else a match of its
// wildcards.
bool SequenceHasImages(const std::wstring &pattern, bool numbered);
