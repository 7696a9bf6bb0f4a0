// Frames written out in the order they came by a thread of its own, from a
// few buffers that the streaming thread fills: it waits only while every
// buffer is still queued, so a slow reader of the output holds the stream
// back without making it wait on each write. After a write fails the frames
// queued behind it are dropped, and the next Acquire says so.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CFrameWriteQueue
{
  public:
    // Writes one frame; false when it could not (a broken pipe, a full disk).
    // tStart is the frame's time, in the caller's units.
    using Writer = std::function<bool(int64_t tStart, const uint8_t *pData, size_t cb)>;
    enum class Slot
    {
        Ready,   // *ppData is a free buffer of the frame's size
        Failed,  // an earlier write failed: nothing more is written
        Aborted, // hAbort was set while every buffer was queued
    };

    CFrameWriteQueue();
    ~CFrameWriteQueue();
    CFrameWriteQueue(const CFrameWriteQueue &) = delete;
    CFrameWriteQueue &operator=(const CFrameWriteQueue &) = delete;

    // `buffers` buffers of `frameBytes` each; false when they or the thread
    // cannot be had.
    bool Start(size_t frameBytes, size_t buffers, Writer writer);
    // A free buffer to fill; waits while there is none, unless hAbort (may
    // be null) is set. A Ready slot must be handed back by Submit.
    Slot Acquire(HANDLE hAbort, uint8_t **ppData);
    // Queues the buffer the last Acquire gave, as the frame at tStart.
    void Submit(int64_t tStart);
    // Waits until every queued frame is written (or dropped after a
    // failure); false when a write failed. Not while frames are submitted.
    bool Drain();
    bool Failed() const { return WaitForSingleObject(m_hFailed, 0) == WAIT_OBJECT_0; }
    // Ends the thread after the write in progress: frames still queued are dropped.
    void Stop();

  private:
    struct Job
    {
        size_t buffer;
        int64_t tStart;
    };
    void ThreadMain();

    Writer m_Writer;
    size_t m_cbFrame = 0;
    std::vector<std::vector<uint8_t>> m_Buffers;
    std::mutex m_lock; // the lists below
    std::vector<size_t> m_Free;
    std::deque<Job> m_Queued;
    size_t m_nAcquired = SIZE_MAX;
    // Counts of free buffers and of queued frames; set once a write failed; set to end the thread.
    HANDLE m_hFree = nullptr, m_hQueued = nullptr, m_hFailed = nullptr, m_hStop = nullptr;
    std::thread m_Thread;
};
