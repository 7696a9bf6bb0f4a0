/*
 * Puts the pool's lock and condition on top of the system's or the standard library's primitives.
 * WaitOnce gives up the held lock while asleep and has it again on return; it can wake without a
 * notification, so Wait rechecks its predicate.
 */
#include "BandSignal.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qx
{

#if defined(_WIN32)

// SRWLOCK and CONDITION_VARIABLE are one pointer each, zero when fresh.
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *));

void CBandLock::lock()
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_srw));
}

void CBandLock::unlock()
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&m_srw));
}

void CBandCondition::WaitOnce(CBandLock &lock)
{
    // Flags of 0 mean the lock is held exclusively, as lock() takes it.
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv),
                              reinterpret_cast<PSRWLOCK>(&lock.m_srw), INFINITE, 0);
}

void CBandCondition::NotifyOne()
{
    WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv));
}

void CBandCondition::NotifyAll()
{
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&m_cv));
}

#else

void CBandLock::lock()
{
    m_mutex.lock();
}

void CBandLock::unlock()
{
    m_mutex.unlock();
}

void CBandCondition::WaitOnce(CBandLock &lock)
{
    // The caller holds the mutex and keeps holding it afterwards.
    std::unique_lock<std::mutex> held(lock.m_mutex, std::adopt_lock);
    m_cv.wait(held);
    // Without this, held would unlock the mutex on leaving, although the caller's lock still
    // counts it as owned.
    held.release();
}

void CBandCondition::NotifyOne()
{
    m_cv.notify_one();
}

void CBandCondition::NotifyAll()
{
    m_cv.notify_all();
}

#endif

} // namespace qx
