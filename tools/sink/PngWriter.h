// PNG snapshots. Frames are encoded by the tool's own PNG encoder on threads
// of the writer's own, several at once, so that a snapshot every few frames
// keeps up with the stream; the streaming thread only hands over the frame
// (its sample kept, or a copy where it cannot be kept).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameObserver.h"
#include "PngEncoder.h"
#include "ToolResult.h"
#include "VideoFormat.h"

// One frame into PNG bytes: 24-bit colour, or 8-bit gray for a gray-palette
// frame. pScratch holds the colours of a frame with another palette.
void EncodeSnapshot(qx::tool::CPngEncoder &encoder, const VideoGeometry &geometry, const uint8_t *pFrame,
                    std::vector<uint8_t> *pScratch, std::vector<uint8_t> *pPng);

class CSnapshotWriter
{
  public:
    CSnapshotWriter() = default;
    ~CSnapshotWriter();
    CSnapshotWriter(const CSnapshotWriter &) = delete;
    CSnapshotWriter &operator=(const CSnapshotWriter &) = delete;

    // Starts the encoding threads.
    ToolResult Start(bool overwrite);
    // Queues the frame for `path`: the kept frame when there is one (no
    // copy on the streaming thread), else a copy of pFrame. Waits while
    // several frames are pending, until one is done or hAbort is signalled.
    // Returns the error of an earlier snapshot that failed, so that the
    // stream stops.
    HRESULT Submit(const std::wstring &path, const VideoGeometry &geometry, const uint8_t *pFrame,
                   KeptFrame kept, HANDLE hAbort);
    // Writes what is queued and stops the threads; the first failure, if any.
    ToolResult Finish();

    // Encoding threads for this machine: a quarter of its cores, one to three.
    static unsigned DefaultThreads();

  private:
    struct Job
    {
        std::wstring path;
        VideoGeometry geometry;
        KeptFrame kept;
        std::vector<uint8_t> copy; // when the frame could not be kept
        const uint8_t *Frame() const { return kept ? kept.get() : copy.data(); }
    };

    void ThreadMain();
    ToolResult WriteJob(qx::tool::CPngEncoder &encoder, const Job &job, std::vector<uint8_t> *pScratch,
                        std::vector<uint8_t> *pPng);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    // Frames waiting beyond those being encoded; each holds a sample or a copy.
    size_t m_nMaxPending = 2;
    bool m_bStopping = false;
    bool m_bStarted = false;
    bool m_bOverwrite = false;
    ToolResult m_failure;
    HRESULT m_hrFailure = S_OK;
    std::vector<std::thread> m_threads;
};
