// Whether windows the tool opens can be seen: a modal property frame on a
// desktop nobody sees would wait for ever.
#pragma once

#include <string>

// False, with the reason in words, when there is no display: a session
// without a visible desktop (a service), or under Wine a desktop drawn by
// the null graphics driver (no X display was found).
bool DisplayAvailable(std::wstring *pWhy);
