// Text on the standard streams: UTF-16 to the console, UTF-8 to pipes and
// files, line ends as given (no CR added).
#pragma once

#include <string>

enum class Stream
{
    Out,
    Err,
};

void Write(Stream stream, const std::wstring &text);
// The text and a line end.
void WriteLine(Stream stream, const std::wstring &text);
// An interactive console or terminal, where a progress line can be redrawn.
bool IsInteractive(Stream stream);

// Under the Linux wrapper the user gave Linux paths, which reach the program
// as Z:\... names: from then on every text written shows them as they were
// given (Z:\tmp\a b.mp4 as /tmp/a b.mp4).
void ShowPathsAsLinux(bool bShow);
// `text` with each Z:\ path, up to the end of its line, as a Linux path.
std::wstring LinuxPathsIn(const std::wstring &text);

// printf-style formatting into a wide string.
std::wstring Format(const wchar_t *format, ...);
