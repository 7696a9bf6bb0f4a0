// The preview window: the graph's video renderer (the GDI Video Renderer,
// added by the tool itself: the default choice of renderer can fail where
// there is no Direct3D), its window titled with what plays, and the keys and
// the close box that end the preview. The video window passes its keys to a
// message-only window of ours; the thread that made both must pump messages
// (PumpMessages) while the preview is open.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "ComPtr.h"
#include "ToolResult.h"

class CPreviewWindow
{
  public:
    CPreviewWindow() = default;
    ~CPreviewWindow();
    CPreviewWindow(const CPreviewWindow &) = delete;
    CPreviewWindow &operator=(const CPreviewWindow &) = delete;

    // Creates the renderer and adds it to the graph.
    ToolResult Create(IGraphBuilder *pGraph);
    IPin *Input() const { return m_pInput; }

    // After the renderer is connected: the title, the keys, the window shown.
    ToolResult Open(const std::wstring &title);
    void SetTitle(const std::wstring &title);
    // Where the window is on the screen (empty before Open).
    RECT Placement() const;
    // The user ended the preview: Esc or q in the window, or the window closed.
    bool Ended();
    // Stops passing the window's keys; the window closes with the renderer.
    void Close();

    // Handles the messages queued for this thread's windows.
    static void PumpMessages();

  private:
    static LRESULT CALLBACK DrainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    CComPtr<IBaseFilter> m_pRenderer;
    CComPtr<IPin> m_pInput;
    CComPtr<IVideoWindow> m_pVideoWindow;
    HWND m_hwndDrain = nullptr;
    bool m_bShown = false;
    bool m_bEnded = false;
    std::wstring m_Title;
};
