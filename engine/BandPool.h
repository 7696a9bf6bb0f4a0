// A small pool of worker threads that runs the bands of one frame step
// together with the calling thread. Threads are started at the first step that
// wants them and joined by Stop or the destructor; none outlives the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "BandSignal.h"

namespace qx
{

class CBandPool
{
  public:
    // Never more worker threads than this beside the calling thread.
    static constexpr size_t kMaxWorkers = 7;

    using BandFn = void (*)(void *context, size_t band);

    CBandPool() = default;
    ~CBandPool();

    CBandPool(const CBandPool &) = delete;
    CBandPool &operator=(const CBandPool &) = delete;

    // Runs fn(context, b) for every band b in 0..bands-1 on the calling thread
    // and up to `workers` workers, and returns when all are done. Each thread
    // takes the next band left, so a worker that the machine keeps waiting
    // holds up one band at most, and every band runs even when no worker
    // could be started.
    void Run(size_t bands, size_t workers, BandFn fn, void *context);

    // Joins every worker; the next Run starts them again as needed.
    void Stop();

    // Worker threads alive now (tests and diagnostics).
    size_t WorkerCount() const;

  private:
    void StartWorkers(size_t wanted);
    void WorkerLoop();
    // Takes and runs bands of the job `generation` until none is left.
    void RunBands(uint32_t generation, size_t bands, BandFn fn, void *context);

    std::thread m_workers[kMaxWorkers];
    size_t m_nWorkers = 0;

    mutable CBandLock m_lock;
    CBandCondition m_wake; // a new job, or the end
    CBandCondition m_done; // the last band of a job is done
    // The job, under m_lock; a worker copies it when it wakes.
    uint32_t m_generation = 0;
    size_t m_nBands = 0;
    BandFn m_fn = nullptr;
    void *m_context = nullptr;
    bool m_bStopping = false;
    // The next band to take, tagged with its job's generation in the high
    // half so that a worker waking late never takes a band of a newer job.
    std::atomic<uint64_t> m_nextBand{0};
    std::atomic<size_t> m_bandsLeft{0};
};

} // namespace qx
