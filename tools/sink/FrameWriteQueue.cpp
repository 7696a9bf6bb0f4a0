/*
 * Passes buffer numbers in a circle: Acquire takes one from m_Free, Submit puts it in m_Queued,
 * and ThreadMain writes that buffer and returns it to m_Free. Two semaphores count the entries of
 * the lists and do the waiting, while m_lock guards only the lists. m_nAcquired holds one number,
 * so Acquire and Submit must alternate on one thread.
 */
#include "FrameWriteQueue.h"

CFrameWriteQueue::CFrameWriteQueue()
    : m_hFailed(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CFrameWriteQueue::~CFrameWriteQueue()
{
    Stop();
    for (HANDLE h : {m_hFree, m_hQueued, m_hFailed, m_hStop})
        if (h)
            CloseHandle(h);
}

bool CFrameWriteQueue::Start(size_t frameBytes, size_t buffers, Writer writer)
{
    if (m_Thread.joinable() || !buffers || !m_hFailed || !m_hStop)
        return false;
    const LONG count = static_cast<LONG>(buffers);
    m_hFree = CreateSemaphoreW(nullptr, count, count, nullptr);
    m_hQueued = CreateSemaphoreW(nullptr, 0, count, nullptr);
    if (!m_hFree || !m_hQueued)
        return false;
    try
    {
        m_Buffers.assign(buffers, std::vector<uint8_t>(frameBytes));
    }
    catch (const std::bad_alloc &)
    {
        return false;
    }
    m_cbFrame = frameBytes;
    // Pushed in reverse, since Acquire takes from the back: of 3 buffers, number 0 goes out first.
    for (size_t i = buffers; i-- > 0;)
        m_Free.push_back(i);
    m_Writer = std::move(writer);
    m_Thread = std::thread([this] { ThreadMain(); });
    return true;
}

CFrameWriteQueue::Slot CFrameWriteQueue::Acquire(HANDLE hAbort, uint8_t **ppData)
{
    // A failure first: the frame after it is refused even when a buffer is free.
    HANDLE waits[3] = {m_hFailed, m_hFree, hAbort};
    const DWORD waited = WaitForMultipleObjects(hAbort ? 3 : 2, waits, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0)
        return Slot::Failed;
    if (waited != WAIT_OBJECT_0 + 1)
        return Slot::Aborted;
    // The wait took one count of m_hFree, and the writer thread lists a buffer before it releases
    // that count, so m_Free is not empty here.
    std::lock_guard<std::mutex> lock(m_lock);
    m_nAcquired = m_Free.back();
    m_Free.pop_back();
    *ppData = m_Buffers[m_nAcquired].data();
    return Slot::Ready;
}

void CFrameWriteQueue::Submit(int64_t tStart)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_Queued.push_back(Job{m_nAcquired, tStart});
        m_nAcquired = SIZE_MAX;
    }
    ReleaseSemaphore(m_hQueued, 1, nullptr);
}

bool CFrameWriteQueue::Drain()
{
    if (!m_Thread.joinable())
        return !Failed();
    // Every buffer free again means every frame queued has been handled.
    const LONG count = static_cast<LONG>(m_Buffers.size());
    // A buffer acquired but not submitted would keep this waiting for ever.
    for (LONG i = 0; i < count; ++i)
        WaitForSingleObject(m_hFree, INFINITE);
    ReleaseSemaphore(m_hFree, count, nullptr);
    return !Failed();
}

void CFrameWriteQueue::Stop()
{
    if (!m_Thread.joinable())
        return;
    SetEvent(m_hStop);
    m_Thread.join();
}

void CFrameWriteQueue::ThreadMain()
{
    HANDLE waits[2] = {m_hStop, m_hQueued};
    // When both are signaled the lower index wins, so a stop comes before frames still queued.
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    {
        Job job;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            job = m_Queued.front();
            m_Queued.pop_front();
        }
        // After a failure frames skip the writer, but their buffers still go back, which lets
        // Drain finish.
        if (!Failed() && !m_Writer(job.tStart, m_Buffers[job.buffer].data(), m_cbFrame))
            SetEvent(m_hFailed);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_Free.push_back(job.buffer);
        }
        ReleaseSemaphore(m_hFree, 1, nullptr);
    }
}
