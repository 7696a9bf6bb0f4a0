/*
 * Splits a job into numbered bands that the calling thread and sleeping workers claim from one
 * atomic counter. Run publishes the job under m_lock, wakes the workers and then claims bands
 * itself through RunBands, the loop that WorkerLoop also enters. Whichever thread finishes the
 * last band signals m_done, which Run waits on after a short spin. Calls of Run and Stop must not
 * overlap, since both use m_nWorkers and m_workers partly outside the lock.
 */
#include "BandPool.h"

#include <chrono>
#include <system_error>

namespace qx
{

namespace
{

// The workers usually finish within microseconds of the caller, which spins
// this long before it sleeps: a yield could hand the core to other work for a
// whole time slice.
constexpr auto kFinishSpin = std::chrono::microseconds(50);

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr uint64_t Tagged(uint32_t generation, uint32_t band)
{
    // Generation 3, band 2 gives 0x0000000300000002, so adding 1 moves to the next band of the
    // same job.
    return (static_cast<uint64_t>(generation) << 32) | band;
}

} // namespace

CBandPool::~CBandPool()
{
    Stop();
}

size_t CBandPool::WorkerCount() const
{
    std::lock_guard<CBandLock> lock(m_lock);
    return m_nWorkers;
}

void CBandPool::StartWorkers(size_t wanted)
{
    if (wanted > kMaxWorkers)
        wanted = kMaxWorkers;
    while (m_nWorkers < wanted)
    {
        // A thread that cannot be started leaves its bands to the others.
        try
        {
            m_workers[m_nWorkers] = std::thread(&CBandPool::WorkerLoop, this);
        }
        catch (const std::exception &)
        {
            return;
        }
        std::lock_guard<CBandLock> lock(m_lock);
        ++m_nWorkers;
    }
}

void CBandPool::Run(size_t bands, size_t workers, BandFn fn, void *context)
{
    if (bands == 0)
        return;
    if (bands == 1 || workers == 0)
    {
        for (size_t b = 0; b < bands; ++b)
            fn(context, b);
        return;
    }
    // The caller runs bands too: 4 bands with 6 workers allowed ask for 3.
    StartWorkers(workers < bands ? workers : bands - 1);
    uint32_t generation;
    {
        std::lock_guard<CBandLock> lock(m_lock);
        generation = ++m_generation;
        m_nBands = bands;
        m_fn = fn;
        m_context = context;
        m_bandsLeft.store(bands, std::memory_order_relaxed);
        // Stored last, with release order, so a thread that reads this tag also sees the job's
        // m_bandsLeft.
        m_nextBand.store(Tagged(generation, 0), std::memory_order_release);
    }
    m_wake.NotifyAll();
    RunBands(generation, bands, fn, context);

    const auto spinUntil = std::chrono::steady_clock::now() + kFinishSpin;
    while (m_bandsLeft.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < spinUntil)
    {
        for (int i = 0; i < 64; ++i)
            CpuRelax();
    }
    if (m_bandsLeft.load(std::memory_order_acquire) != 0)
    {
        std::unique_lock<CBandLock> lock(m_lock);
        m_done.Wait(lock, [this] { return m_bandsLeft.load(std::memory_order_acquire) == 0; });
    }
}

void CBandPool::RunBands(uint32_t generation, size_t bands, BandFn fn, void *context)
{
    uint64_t next = m_nextBand.load(std::memory_order_acquire);
    for (;;)
    {
        if (static_cast<uint32_t>(next >> 32) != generation || (next & 0xFFFFFFFFu) >= bands)
            return;
        // A failed exchange reloads next, so generation and limit are checked again. A claimed
        // band keeps m_bandsLeft above zero until fn returns, which keeps Run from returning while
        // context is in use.
        if (!m_nextBand.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel))
            continue;
        fn(context, static_cast<size_t>(next & 0xFFFFFFFFu));
        if (m_bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            // Taken so that the caller cannot miss the wake between its check and its wait.
            std::lock_guard<CBandLock> lock(m_lock);
            m_done.NotifyOne();
        }
        next = m_nextBand.load(std::memory_order_acquire);
    }
}

void CBandPool::WorkerLoop()
{
    uint32_t seen = 0;
    {
        std::lock_guard<CBandLock> lock(m_lock);
        // A worker that gets here after Run has published a job counts it as seen and sleeps
        // through it; the other threads run those bands.
        seen = m_generation;
    }
    for (;;)
    {
        size_t bands;
        BandFn fn;
        void *context;
        {
            std::unique_lock<CBandLock> lock(m_lock);
            m_wake.Wait(lock, [&] { return m_bStopping || m_generation != seen; });
            if (m_bStopping)
                return;
            seen = m_generation;
            bands = m_nBands;
            fn = m_fn;
            context = m_context;
        }
        RunBands(seen, bands, fn, context);
    }
}

void CBandPool::Stop()
{
    {
        std::lock_guard<CBandLock> lock(m_lock);
        if (m_nWorkers == 0)
            return;
        m_bStopping = true;
    }
    m_wake.NotifyAll();
    // Joined without m_lock, which a waking worker must take to see m_bStopping.
    for (size_t i = 0; i < m_nWorkers; ++i)
        m_workers[i].join();
    std::lock_guard<CBandLock> lock(m_lock);
    m_nWorkers = 0;
    // Cleared so that workers started by a later Run do not leave at once.
    m_bStopping = false;
}

} // namespace qx
