// Filter setup data, as the generic filter registration reads it.
#pragma once

#include <windows.h>
#include <dshow.h>

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER
{
    const CLSID *clsID;
    const WCHAR *strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN *lpPin;
};
typedef AMOVIESETUP_FILTER *LPAMOVIESETUP_FILTER;
