/*
 * Turns each byte that arrives in a FIFO into a set of the caller's interrupt event. Start opens
 * the FIFO and runs Listen on a thread, which waits on its pending read and on a stop event
 * together. Stop sets that event, joins the thread and only then closes the handles the thread was
 * using.
 */
#include "BrokerInterrupts.h"

CBrokerInterrupts::~CBrokerInterrupts()
{
    Stop();
}

bool CBrokerInterrupts::Start(const std::wstring &folder, HANDLE hInterrupt)
{
    m_hInterrupt = hInterrupt;
    m_hFifo = CreateFileW((folder + L"\\interrupt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    m_hRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hFifo != INVALID_HANDLE_VALUE && m_hRead && m_hStop)
        m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    // A failed open, event or thread all end here with no thread, and Stop closes whichever
    // handles were made.
    if (!m_hThread)
    {
        Stop();
        return false;
    }
    return true;
}

void CBrokerInterrupts::Stop()
{
    if (m_hThread)
    {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    for (HANDLE *p : {&m_hRead, &m_hStop})
        if (*p)
        {
            CloseHandle(*p);
            *p = nullptr;
        }
    if (m_hFifo != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_hFifo);
        m_hFifo = INVALID_HANDLE_VALUE;
    }
}

DWORD WINAPI CBrokerInterrupts::ThreadProc(void *pThis)
{
    static_cast<CBrokerInterrupts *>(pThis)->Listen();
    return 0;
}

void CBrokerInterrupts::Listen()
{
    for (;;)
    {
        char c = 0;
        OVERLAPPED read = {};
        read.hEvent = m_hRead;
        ResetEvent(m_hRead);
        DWORD got = 0;
        if (!ReadFile(m_hFifo, &c, 1, nullptr, &read) && GetLastError() != ERROR_IO_PENDING)
            return;
        HANDLE waits[2] = {m_hRead, m_hStop};
        // When both events are set the lower index wins, so a byte already read is still delivered
        // before the stop is seen.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
        {
            // Stopped: the read is cancelled, and waited for, before its
            // buffer and event go.
            CancelIoEx(m_hFifo, &read);
            GetOverlappedResult(m_hFifo, &read, &got, TRUE);
            return;
        }
        if (!GetOverlappedResult(m_hFifo, &read, &got, FALSE) || got != 1)
            return; // the broker is gone
        SetEvent(m_hInterrupt);
    }
}
