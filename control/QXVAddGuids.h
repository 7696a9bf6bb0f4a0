// Class identifiers of the module's property pages and of the product line's
// filter category (the filter's own CLSID, CLSID_QXVAdd, comes with the type library).
#pragma once

#include <windows.h>

// {E2B7DB21-38C5-11D5-91F6-00104BDB8FF9}
DEFINE_GUID(CLSID_QXVAddSettingsPage, 0xe2b7db21, 0x38c5, 0x11d5, 0x91, 0xf6, 0x00, 0x10, 0x4b, 0xdb, 0x8f,
            0xf9);
// {E2B7DB44-38C5-11D5-91F6-00104BDB8FF9}
DEFINE_GUID(CLSID_QXAboutPage, 0xe2b7db44, 0x38c5, 0x11d5, 0x91, 0xf6, 0x00, 0x10, 0x4b, 0xdb, 0x8f, 0xf9);
// {E526D606-22E7-494C-B81E-AC0A94BFE603}
DEFINE_GUID(CLSID_QXSPVideoProcessors, 0xe526d606, 0x22e7, 0x494c, 0xb8, 0x1e, 0xac, 0x0a, 0x94, 0xbf, 0xe6,
            0x03);

// The filter's display title: also the INI section name and the About page's text.
constexpr wchar_t kQXVAddFilterTitle[] = L"QUOR Video Add Filter";
