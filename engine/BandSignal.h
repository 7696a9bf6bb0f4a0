// The lock and the wake-ups of the band pool. On Windows they are the system's
// slim reader/writer lock and condition variable, which a wait and a wake-up
// pass through without a round trip to another process where the runtime has
// one (the threads runtime's own condition variables take that trip, and a
// worker then wakes long after the frame began); elsewhere the standard ones.
#pragma once

#include <mutex>

#if !defined(_WIN32)
#include <condition_variable>
#endif

namespace qx
{

class CBandLock
{
  public:
    CBandLock() = default;
    CBandLock(const CBandLock &) = delete;
    CBandLock &operator=(const CBandLock &) = delete;

    void lock();
    void unlock();

  private:
    friend class CBandCondition;
#if defined(_WIN32)
    void *m_srw = nullptr; // an SRWLOCK, initially unlocked
#else
    std::mutex m_mutex;
#endif
};

class CBandCondition
{
  public:
    CBandCondition() = default;
    CBandCondition(const CBandCondition &) = delete;
    CBandCondition &operator=(const CBandCondition &) = delete;

    // Waits, with `lock` held, until `ready()` holds.
    template <class Ready> void Wait(std::unique_lock<CBandLock> &lock, Ready ready)
    {
        while (!ready())
            WaitOnce(*lock.mutex());
    }
    void NotifyOne();
    void NotifyAll();

  private:
    void WaitOnce(CBandLock &lock);
#if defined(_WIN32)
    void *m_cv = nullptr; // a CONDITION_VARIABLE
#else
    std::condition_variable m_cv;
#endif
};

} // namespace qx
