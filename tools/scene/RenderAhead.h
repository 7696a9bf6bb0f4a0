// Frames made on worker threads ahead of the one thread that takes them, in
// the order they were asked for: the built-in clip's source keeps a few of
// its buffers in the making while it delivers the oldest. Portable (no
// Windows header), so that its tests also run natively and under TSan.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::tool
{

class CRenderAhead
{
  public:
    // Makes frame `index` into pFrame; what it returns comes back with the frame.
    using RenderFn = std::function<uint64_t(uint64_t index, uint8_t *pFrame)>;

    CRenderAhead(unsigned workers, RenderFn render);
    // Drops the frames not begun, waits for those being made, ends the threads.
    ~CRenderAhead();
    CRenderAhead(const CRenderAhead &) = delete;
    CRenderAhead &operator=(const CRenderAhead &) = delete;

    // Queues frame `index` into pFrame. The buffer is not to be touched until
    // it comes back from TakeOldest or Cancel, with pTag.
    void Push(uint64_t index, uint8_t *pFrame, void *pTag);
    // Waits for the oldest queued frame to be made and hands it back; false
    // when nothing is queued.
    bool TakeOldest(void **ppTag, uint64_t *pResult);
    size_t Queued() const;
    // Drops the frames not begun and waits for those being made; the tags of
    // every queued frame come back, oldest first, so that their buffers can go.
    std::vector<void *> Cancel();

    // Worker threads for this machine: most of its cores, at most four.
    static unsigned DefaultWorkers();

  private:
    enum class JobState
    {
        Waiting,
        Making,
        Made,
        Dropped,
    };
    struct Job
    {
        uint64_t index;
        uint8_t *pFrame;
        void *pTag;
        JobState state;
        uint64_t result;
    };

    void WorkerMain();

    RenderFn m_Render;
    mutable std::mutex m_lock;
    std::condition_variable m_work; // a job is waiting, or the threads are to end
    std::condition_variable m_made; // a job is made or dropped
    // Elements stay in place while others are added at the back and taken
    // from the front, so a worker may hold on to its job outside the lock.
    std::deque<Job> m_Jobs;
    bool m_bEnding = false;
    std::vector<std::thread> m_Threads;
};

} // namespace qx::tool
