// The preview's keys, acted on from the thread that pumps the window's
// messages. Each change to the filter goes through IQXVAdd, as a user's own
// application would make it; the run's loop then sees the new settings (and
// the property pages, when open, show them).
//
//   S       snapshot: the integrated frame and its input frame as PNG
//   R       restart the window
//   Space   the effect on or off (A/B)
//   A       averaging on or off
//   + -     one frame more or fewer in the window (2 to 10)
//   1 F     the picture at 1:1, or as large as fits the screen
//   H F1    the list of keys
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <optional>
#include <string>

#include "AddAttributes.h"
#include "ToolResult.h"

class CInputTap;
class CPreviewSnapshot;
class CPreviewWindow;

class CPreviewControls
{
  public:
    using Say = std::function<void(const std::wstring &)>;
    // None owned; all outlive this object. pSnapshot may be null (no S).
    // restart: asks for the window to start again (R); the restart itself
    // is made and told where the run serves its instruments.
    CPreviewControls(IBaseFilter *pFilter, CPreviewWindow *pWindow, CPreviewSnapshot *pSnapshot, Say say,
                     std::function<void()> restart);

    // Acts on the keys pressed since the last call, and says what the
    // snapshots wrote.
    void HandleKeys();
    // Counts the output frames shown so far, for the measured rate.
    void CountFrames(uint64_t outputFrames);
    std::optional<double> MeasuredRate() const { return m_Rate; }

    static const wchar_t *KeyList();

  private:
    void Act(wchar_t key);
    // Reads the settings, lets `change` alter them, writes them back.
    void ChangeSettings(const std::function<void(_ADDATTRIBUTES &)> &change);

    IBaseFilter *m_pFilter;
    CPreviewWindow *m_pWindow;
    CPreviewSnapshot *m_pSnapshot;
    Say m_Say;
    std::function<void()> m_Restart;
    ULONGLONG m_tMeasured = 0;
    uint64_t m_nMeasuredFrames = 0;
    std::optional<double> m_Rate;
};
