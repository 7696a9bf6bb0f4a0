#include "HelpLine.h"

#include "ModuleInstance.h"

void CHelpLine::Update(HWND hwndUnder, HWND hwndLine)
{
    if (hwndUnder == m_hwndLast)
        return;
    m_hwndLast = hwndUnder;

    // Labels and the group box have id -1, the page itself 0: neither has a string.
    wchar_t szText[256] = L"";
    const UINT nId = static_cast<UINT>(GetDlgCtrlID(hwndUnder)) & 0xFFFF;
    if (LoadStringW(QxModuleInstance(), nId, szText, ARRAYSIZE(szText)) <= 0)
        szText[0] = L'\0';
    SetWindowTextW(hwndLine, szText);
}
