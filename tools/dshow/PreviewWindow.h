// The preview window: the graph's video renderer (the GDI Video Renderer,
// added by the tool itself: the default choice of renderer can fail where
// there is no Direct3D), its window titled with what plays, the keys, and
// the close box that ends the preview. The video window passes its keys to a
// message-only window of ours; the thread that made both must pump messages
// (PumpMessages) while the preview is open. The picture keeps its aspect:
// the window opens at 1:1 or, when that does not fit the screen's work area,
// scaled down to fit, and a resized window shows it letterboxed.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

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
    // The other keys pressed in the window since the last call, in order:
    // letters and digits as upper-case characters, '+', '-', ' ', VK_F1.
    std::vector<wchar_t> TakeKeys();

    // The picture at its own size, or as large as fits the work area.
    void ShowActualSize();
    void FitToWorkArea();
    // Letterboxes the picture in the window as it is now sized; called now
    // and then from the thread that opened it.
    void KeepAspect();
    // Stops passing the window's keys; the window closes with the renderer.
    void Close();

    // Handles the messages queued for this thread's windows.
    static void PumpMessages();

  private:
    static LRESULT CALLBACK DrainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Sizes the window so that its client area is width x height, where it is.
    void SetClientSize(long width, long height);
    SIZE VideoSize() const;
    // The window's frame around its client area: left and top negative.
    RECT Frame();

    CComPtr<IBaseFilter> m_pRenderer;
    CComPtr<IPin> m_pInput;
    CComPtr<IVideoWindow> m_pVideoWindow;
    CComPtr<IBasicVideo> m_pBasicVideo;
    HWND m_hwndVideo = nullptr; // found when first needed
    std::vector<wchar_t> m_Keys;
    HWND m_hwndDrain = nullptr;
    bool m_bShown = false;
    bool m_bEnded = false;
    std::wstring m_Title;
};
