// PNG snapshots through the Windows Imaging Component. Frames are encoded on
// a thread of the writer's own, which owns its COM apartment and its WIC
// factory, so the streaming thread only hands over a copy.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ToolResult.h"
#include "VideoFormat.h"

// One frame into PNG bytes: 24-bit colour, or 8-bit gray for a gray-palette frame.
HRESULT EncodePng(IWICImagingFactory *pFactory, const VideoGeometry &geometry, const uint8_t *pFrame,
                  std::vector<uint8_t> *pPng);

class CSnapshotWriter
{
public:
    CSnapshotWriter() = default;
    ~CSnapshotWriter();
    CSnapshotWriter(const CSnapshotWriter &) = delete;
    CSnapshotWriter &operator=(const CSnapshotWriter &) = delete;

    // Starts the thread; fails when WIC is not available.
    ToolResult Start(bool overwrite);
    // Queues a copy of the frame for `path`. Waits while several frames are
    // pending, until one is done or hAbort is signalled. Returns the error of
    // an earlier snapshot that failed, so that the stream stops.
    HRESULT Submit(const std::wstring &path, const VideoGeometry &geometry, const uint8_t *pFrame,
                   HANDLE hAbort);
    // Writes what is queued and stops the thread; the first failure, if any.
    ToolResult Finish();

    uint64_t Written() const;

private:
    struct Job
    {
        std::wstring path;
        VideoGeometry geometry;
        std::vector<uint8_t> frame;
    };

    void ThreadMain(IWICImagingFactory *pFactory);
    ToolResult WriteJob(IWICImagingFactory *pFactory, const Job &job);

    static constexpr size_t kMaxPending = 4;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    bool m_bStopping = false;
    bool m_bStarted = false;
    bool m_bOverwrite = false;
    ToolResult m_failure;
    HRESULT m_hrFailure = S_OK;
    uint64_t m_nWritten = 0;
    std::thread m_thread;
};
