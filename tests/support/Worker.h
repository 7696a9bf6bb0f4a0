// Runs one call on a thread of its own, for tests of blocking and streaming.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Watchdog.h"

namespace qxtest
{

class CWorker
{
  public:
    // A call still running this long after the test waits for its result
    // (Result, or the end of the worker) is taken for a deadlock.
    static constexpr DWORD kHangLimitMs = 10000;

    CWorker()
        : m_hDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~CWorker()
    {
        Join();
        CloseHandle(m_hDone);
    }
    CWorker(const CWorker &) = delete;
    CWorker &operator=(const CWorker &) = delete;

    void Start(std::function<HRESULT()> call)
    {
        m_thread = std::thread([this, call] {
            m_hr = call();
            SetEvent(m_hDone);
        });
    }
    // True when the call has returned within dwMilliseconds.
    bool Wait(DWORD dwMilliseconds) { return WaitForSingleObject(m_hDone, dwMilliseconds) == WAIT_OBJECT_0; }
    // Waits for the call (at most kHangLimitMs, then the program ends) and gives its result.
    HRESULT Result()
    {
        Join();
        return m_hr;
    }

  private:
    void Join()
    {
        if (!m_thread.joinable())
            return;
        {
            CWatchdog watchdog(std::chrono::milliseconds(kHangLimitMs), "a call on a worker thread");
            Wait(INFINITE);
        }
        m_thread.join();
    }

    HANDLE m_hDone;
    std::thread m_thread;
    HRESULT m_hr = E_PENDING;
};

} // namespace qxtest
