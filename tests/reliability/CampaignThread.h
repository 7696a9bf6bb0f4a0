// A call on a thread of its own, for the campaigns that need several at once.
#pragma once

#include <windows.h>

#include <functional>

namespace qxrel
{

class CCampaignThread
{
  public:
    explicit CCampaignThread(std::function<void()> body)
        : m_body(std::move(body))
    {
        m_hThread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~CCampaignThread() { Wait(INFINITE); }
    CCampaignThread(const CCampaignThread &) = delete;
    CCampaignThread &operator=(const CCampaignThread &) = delete;

    // True when the call has returned within dwMilliseconds.
    bool Wait(DWORD dwMilliseconds)
    {
        if (!m_hThread)
            return true;
        if (WaitForSingleObject(m_hThread, dwMilliseconds) != WAIT_OBJECT_0)
            return false;
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        return true;
    }

  private:
    static DWORD WINAPI Main(void *p)
    {
        static_cast<CCampaignThread *>(p)->m_body();
        return 0;
    }
    std::function<void()> m_body;
    HANDLE m_hThread = nullptr;
};

} // namespace qxrel
