// Ends a test program that hangs: a call that deadlocks would otherwise hold
// the run until the CTest timeout. Portable, so that the engine's native
// tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qxtest
{

// While it lives, a thread waits for it to be destroyed; if that takes longer
// than the limit, the program says which test and what was still running and
// ends at once with exit code 3. A deadlocked thread cannot be joined, so
// nothing short of ending the process would finish the run.
class CWatchdog
{
  public:
    CWatchdog(std::chrono::milliseconds limit, std::string what)
        : m_what(std::move(what))
    {
        const testing::TestInfo *pTest = testing::UnitTest::GetInstance()->current_test_info();
        if (pTest)
            m_test = std::string(pTest->test_suite_name()) + "." + pTest->name();
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, limit, [this] { return m_bDone; }))
                Expire(limit);
        });
    }
    ~CWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    CWatchdog(const CWatchdog &) = delete;
    CWatchdog &operator=(const CWatchdog &) = delete;

  private:
    void Expire(std::chrono::milliseconds limit)
    {
        std::fprintf(stderr, "\nwatchdog: %s: %s has not finished after %lld ms (deadlock?)\n",
                     m_test.empty() ? "(no test)" : m_test.c_str(), m_what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::fflush(stdout);
#ifdef _WIN32
        // Not ExitProcess: the deadlocked threads may hold locks that the
        // process's orderly end would wait for.
        TerminateProcess(GetCurrentProcess(), 3);
#endif
        std::_Exit(3);
    }

    std::string m_what;
    std::string m_test;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    std::thread m_thread;
};

} // namespace qxtest
