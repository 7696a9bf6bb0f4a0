// The help line of the Add Settings page: shows the help text of the control
// under the mouse, found in the string table under the control's id.
#pragma once

#include <windows.h>

class CHelpLine
{
  public:
    // hwndUnder is the window under the cursor, hwndLine the help-line static.
    void Update(HWND hwndUnder, HWND hwndLine);
    // A new dialog has new windows: the next Update loads its text again.
    void Forget() { m_hwndLast = nullptr; }

  private:
    HWND m_hwndLast = nullptr; // the window whose text the line shows
};
