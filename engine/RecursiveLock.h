// The integrator's lock type: a recursive mutex that gives its state back
// when it is destroyed.
#pragma once

#include <mutex>

// Under the winpthreads runtime a mutex made with the static initialiser (as
// the C++ library makes std::recursive_mutex) allocates its state at its first
// use, and the library's destructor, trusting the static initialiser to need
// no clean-up, never frees it: every object holding such a mutex would leave a
// heap block behind. There the state is destroyed explicitly.
#if defined(__WINPTHREADS_VERSION) && defined(__GTHREAD_RECURSIVE_MUTEX_INIT)
#include <pthread.h>
#define QX_RECURSIVE_LOCK_FREES_STATE 1
#endif

namespace qx
{

class CRecursiveLock
{
  public:
    CRecursiveLock() = default;
    ~CRecursiveLock()
    {
#ifdef QX_RECURSIVE_LOCK_FREES_STATE
        pthread_mutex_destroy(m_mutex.native_handle());
#endif
    }
    CRecursiveLock(const CRecursiveLock &) = delete;
    CRecursiveLock &operator=(const CRecursiveLock &) = delete;

    void lock()
    {
        m_mutex.lock();
    }
    bool try_lock()
    {
        return m_mutex.try_lock();
    }
    void unlock()
    {
        m_mutex.unlock();
    }

  private:
    std::recursive_mutex m_mutex;
};

} // namespace qx
