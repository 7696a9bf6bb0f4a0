// Locks and events: a recursive critical section, its scoped holder, and a
// Win32 event object.
#pragma once

#include <windows.h>

// Recursive like the CRITICAL_SECTION it wraps: a thread that holds it may
// take it again (an application callback on a streaming thread may call back
// into the filter).
class CCritSec
{
  public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec &) = delete;
    CCritSec &operator=(const CCritSec &) = delete;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }

  private:
    CRITICAL_SECTION m_cs;
};

// Holds a CCritSec for the lifetime of the scope.
class CAutoLock
{
  public:
    explicit CAutoLock(CCritSec *pLock)
        : m_pLock(pLock)
    {
        m_pLock->Lock();
    }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

  private:
    CCritSec *m_pLock;
};

// A Win32 event; manual reset when asked for, auto reset otherwise. The handle
// is null when the system could not create it (check with IsValid).
class CAMEvent
{
  public:
    explicit CAMEvent(BOOL fManualReset = FALSE);
    ~CAMEvent();
    CAMEvent(const CAMEvent &) = delete;
    CAMEvent &operator=(const CAMEvent &) = delete;

    operator HANDLE() const { return m_hEvent; }
    bool IsValid() const { return m_hEvent != nullptr; }

    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when the event was signalled within dwTimeout milliseconds.
    BOOL Wait(DWORD dwTimeout = INFINITE)
    {
        return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
    }
    // TRUE when it is signalled now (for an auto-reset event this consumes it).
    BOOL Check() { return Wait(0); }

    // Closes the handle before destruction; later calls see a null handle.
    void Close();

  private:
    HANDLE m_hEvent;
};
