// Texts of the About page: the title in a fixed narrow buffer and the web
// portal address that carries the title in its query.
#pragma once

#include <windows.h>

#include <cstddef>

// Converts pszTitle to the code page into pszOut (cbOut bytes, at least 1):
// whole characters only, as many as fit before the terminator, which is
// always written. A surrogate pair counts as one character.
void CopyTitleNarrow(const wchar_t *pszTitle, UINT nCodePage, char *pszOut, size_t cbOut);

// The portal address for a title: the portal page, "?SrcOrigin=", the title
// as UTF-8 percent-encoded (unreserved characters kept), "&Dest=/video-codec.htm".
// A title too long for cbOut bytes is cut before the first character that
// does not fit whole. False, with an empty pszOut, when not even the address
// without a title fits.
bool BuildPortalAddress(const char *pszPortalPage, const wchar_t *pszTitle, char *pszOut, size_t cbOut);

// Only web addresses are handed to the shell: "http://" or "https://", any case.
bool IsWebAddress(const char *pszAddress);
