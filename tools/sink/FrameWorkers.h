// Frame work that an observer hands to threads of its own: kept frames,
// handled in the order they came by one thread (the AVI file) or in any
// order by several (the quality measure). The queue needs no bound of its
// own: every queued frame holds a sample of the writer's allocator, which
// has a set number of buffers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "FrameObserver.h"

class CFrameWorkers
{
  public:
    using Handler = std::function<HRESULT(const FrameView &frame)>;

    CFrameWorkers() = default;
    ~CFrameWorkers() { Stop(true); }
    CFrameWorkers(const CFrameWorkers &) = delete;
    CFrameWorkers &operator=(const CFrameWorkers &) = delete;

    void Start(unsigned threads, Handler handler);
    // Queues a frame held by `kept` (at frame.pData). Returns the failure of
    // an earlier frame, if any; nothing is queued then.
    HRESULT Push(const FrameView &frame, KeptFrame kept);
    // Waits until every queued frame is handled; the first failure, if any.
    HRESULT Drain();
    // Ends the threads: the frames still queued are dropped when `drop`,
    // else handled first.
    void Stop(bool drop);

  private:
    struct Job
    {
        VideoGeometry geometry;
        FrameView view; // pGeometry points into this job
        KeptFrame kept;
    };

    void ThreadMain();

    Handler m_Handler;
    std::mutex m_lock;
    std::condition_variable m_queued; // a job is queued, or the threads are to end
    std::condition_variable m_idle;   // a job is done
    std::deque<std::unique_ptr<Job>> m_Jobs;
    size_t m_nBusy = 0;
    bool m_bStopping = false;
    HRESULT m_hrFailure = S_OK;
    std::vector<std::thread> m_Threads;
};
