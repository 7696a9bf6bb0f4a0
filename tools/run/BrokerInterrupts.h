// Under the Linux wrapper its broker passes SIGINT, SIGTERM and SIGHUP as a
// byte in a FIFO (Wine turns SIGINT into Ctrl+C for 32-bit programs only).
// A thread of ours reads that FIFO and sets the run's interrupt event; it is
// stopped before the program ends, so that no thread of ours is left inside
// a read of a Unix FIFO while the process goes away.
#pragma once

#include <windows.h>

#include <string>

class CBrokerInterrupts
{
  public:
    CBrokerInterrupts() = default;
    ~CBrokerInterrupts();
    CBrokerInterrupts(const CBrokerInterrupts &) = delete;
    CBrokerInterrupts &operator=(const CBrokerInterrupts &) = delete;

    // Listens on folder\interrupt; false (and nothing started) if it cannot.
    bool Start(const std::wstring &folder, HANDLE hInterrupt);
    // Ends the read and the thread; also done on destruction.
    void Stop();

  private:
    static DWORD WINAPI ThreadProc(void *pThis);
    void Listen();

    HANDLE m_hFifo = INVALID_HANDLE_VALUE;
    HANDLE m_hRead = nullptr; // the overlapped read's event
    HANDLE m_hStop = nullptr;
    HANDLE m_hThread = nullptr;
    HANDLE m_hInterrupt = nullptr;
};
