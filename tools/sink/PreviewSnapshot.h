// The preview's snapshot key: the next output frame after the request and
// the input frame it was made from, as lossless PNG files named with the
// output frame's number and the time of day, written beside the output.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FrameObserver.h"
#include "PngWriter.h"

class CInputTap;

class CPreviewSnapshot : public IFrameObserver
{
  public:
    // folder: where the files go ("" the current folder); stem: how their names start.
    CPreviewSnapshot(const CInputTap *pTap, std::wstring folder, std::wstring stem, HANDLE hAbort);

    ToolResult Start() { return m_Writer.Start(false); }
    // From any thread: the next output frame is taken.
    void Request() { m_bRequested = true; }
    // On the streaming thread. A snapshot that fails does not stop the run: it is said.
    HRESULT OnFrame(const FrameView &frame) override;
    // What was taken since the last call, a line each, for the user.
    std::vector<std::wstring> TakeReports();
    // Writes what is still queued; the first failure, if any.
    ToolResult Finish() { return m_Writer.Finish(); }

  private:
    const CInputTap *m_pTap;
    std::wstring m_Folder;
    std::wstring m_Stem;
    HANDLE m_hAbort;
    std::atomic<bool> m_bRequested{false};
    CSnapshotWriter m_Writer;
    std::mutex m_lock; // guards m_Reports
    std::vector<std::wstring> m_Reports;
};
