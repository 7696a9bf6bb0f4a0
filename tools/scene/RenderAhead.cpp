/*
 * Renders queued frames on worker threads and hands them back in the order of Push(). Each job
 * goes from Waiting to Making to Made, or to Dropped by Cancel(), with every change under m_lock.
 * Workers may finish out of order, but TakeOldest() waits for the front job alone.
 */
#include "RenderAhead.h"

#include <algorithm>

namespace qx::tool
{

CRenderAhead::CRenderAhead(unsigned workers, RenderFn render)
    : m_Render(std::move(render))
{
    for (unsigned i = 0; i < std::max(1u, workers); ++i)
        m_Threads.emplace_back([this] { WorkerMain(); });
}

CRenderAhead::~CRenderAhead()
{
    // Leaves no job waiting or in the making, so the workers are idle when told to end.
    Cancel();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bEnding = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_Threads)
        t.join();
}

unsigned CRenderAhead::DefaultWorkers()
{
    // May be 0 when unknown, which gives one worker; 4 cores give 3, and 8 give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    // One core stays with the thread that delivers the frames.
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
}

void CRenderAhead::Push(uint64_t index, uint8_t *pFrame, void *pTag)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_Jobs.push_back(Job{index, pFrame, pTag, JobState::Waiting, 0});
    }
    m_work.notify_one();
}

bool CRenderAhead::TakeOldest(void **ppTag, uint64_t *pResult)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_Jobs.empty())
        return false;
    m_made.wait(lock, [this] { return m_Jobs.front().state == JobState::Made; });
    *ppTag = m_Jobs.front().pTag;
    *pResult = m_Jobs.front().result;
    m_Jobs.pop_front();
    return true;
}

size_t CRenderAhead::Queued() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Jobs.size();
}

std::vector<void *> CRenderAhead::Cancel()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (Job &job : m_Jobs)
        if (job.state == JobState::Waiting)
            job.state = JobState::Dropped;
    // A worker still holds a reference to its job and writes into its buffer, so clearing must
    // wait.
    m_made.wait(lock, [this] {
        return std::none_of(m_Jobs.begin(), m_Jobs.end(),
                            [](const Job &j) { return j.state == JobState::Making; });
    });
    std::vector<void *> tags;
    for (const Job &job : m_Jobs)
        tags.push_back(job.pTag);
    m_Jobs.clear();
    return tags;
}

void CRenderAhead::WorkerMain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        auto waiting = [this] {
            return std::find_if(m_Jobs.begin(), m_Jobs.end(),
                                [](const Job &j) { return j.state == JobState::Waiting; });
        };
        m_work.wait(lock, [&] { return m_bEnding || waiting() != m_Jobs.end(); });
        if (m_bEnding)
            return;
        Job &job = *waiting();
        job.state = JobState::Making;
        // Rendering runs unlocked, so that other workers and Push() can go on.
        lock.unlock();
        const uint64_t result = m_Render(job.index, job.pFrame);
        lock.lock();
        job.result = result;
        job.state = JobState::Made;
        m_made.notify_all();
    }
}

} // namespace qx::tool
