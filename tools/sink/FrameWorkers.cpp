/*
 * Runs a handler on queued frames in worker threads. Push wraps each frame in a job, ThreadMain
 * takes jobs from the front, and Drain waits for both the queue and the running handlers. One
 * mutex guards the queue, the busy count and the first failure, after which Push refuses frames.
 */
#include "FrameWorkers.h"

void CFrameWorkers::Start(unsigned threads, Handler handler)
{
    m_Handler = std::move(handler);
    m_bStopping = false;
    for (unsigned i = 0; i < threads; ++i)
        m_Threads.emplace_back([this] { ThreadMain(); });
}

HRESULT CFrameWorkers::Push(const FrameView &frame, KeptFrame kept)
{
    auto job = std::make_unique<Job>();
    // The caller's geometry may be gone when a worker runs, so the job has its own copy. The job
    // stays at one heap address while queued, which keeps the view's pointer valid.
    job->geometry = *frame.pGeometry;
    job->view = frame;
    job->view.pGeometry = &job->geometry;
    job->view.pKeeper = nullptr;
    job->kept = std::move(kept);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (FAILED(m_hrFailure))
            return m_hrFailure;
        if (m_Threads.empty() || m_bStopping)
            return E_UNEXPECTED;
        m_Jobs.push_back(std::move(job));
    }
    m_queued.notify_one();
    return S_OK;
}

HRESULT CFrameWorkers::Drain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return (m_Jobs.empty() && m_nBusy == 0) || m_Threads.empty(); });
    return m_hrFailure;
}

void CFrameWorkers::Stop(bool drop)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (drop)
            m_Jobs.clear();
        m_bStopping = true;
    }
    m_queued.notify_all();
    for (std::thread &t : m_Threads)
        t.join();
    m_Threads.clear();
    m_idle.notify_all();
}

void CFrameWorkers::ThreadMain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        m_queued.wait(lock, [this] { return !m_Jobs.empty() || m_bStopping; });
        if (m_Jobs.empty())
            return; // stopping, and nothing is left
        std::unique_ptr<Job> job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        // Counted under the same lock as the pop, so Drain cannot miss a job that has left the
        // queue.
        ++m_nBusy;
        const bool skip = FAILED(m_hrFailure); // after a failure the rest is not handled
        lock.unlock();
        const HRESULT hr = skip ? S_OK : m_Handler(job->view);
        // This comes before the busy count drops, so Drain does not return while a handled job
        // still holds its sample.
        job.reset(); // the sample goes back to its allocator
        lock.lock();
        --m_nBusy;
        if (FAILED(hr) && SUCCEEDED(m_hrFailure))
            m_hrFailure = hr;
        m_idle.notify_all();
    }
}
