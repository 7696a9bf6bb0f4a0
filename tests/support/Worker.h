// Runs one call on a thread of its own, for tests of blocking and streaming.
#pragma once

#include <windows.h>

#include <functional>
#include <thread>

namespace qxtest
{

class CWorker
{
  public:
    CWorker()
        : m_hDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~CWorker()
    {
        if (m_thread.joinable())
            m_thread.join();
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
    // Waits for the call (generously) and gives its result.
    HRESULT Result()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_hr;
    }

  private:
    HANDLE m_hDone;
    std::thread m_thread;
    HRESULT m_hr = E_PENDING;
};

} // namespace qxtest
