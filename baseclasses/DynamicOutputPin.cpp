/*
 * Lets one thread hold back deliveries on an output pin, reconnect it while the filter is active,
 * and then let them resume. A block takes effect at once when no use is counted; otherwise it
 * stays PENDING until the last StopUsingOutputPin completes it. The state and the use count change
 * under m_BlockStateLock, while the waiting is done outside it, on events. SetConfigInfo must
 * supply the graph configuration and the stop event before Active, which fails without them.
 */
#include "DynamicOutputPin.h"

CDynamicOutputPin::CDynamicOutputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock,
                                     HRESULT *phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName)
    , m_hUnblockOutputPinEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
    m_bCanReconnectWhenActive = true;
    // Written only on failure, so an error already stored by the base constructor is kept.
    if (!m_hUnblockOutputPinEvent && phr)
        *phr = HRESULT_FROM_WIN32(GetLastError());
}

CDynamicOutputPin::~CDynamicOutputPin()
{
    if (m_hUnblockOutputPinEvent)
        CloseHandle(m_hUnblockOutputPinEvent);
}

STDMETHODIMP CDynamicOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPinFlowControl)
        return GetInterface(static_cast<IPinFlowControl *>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDynamicOutputPin::Disconnect()
{
    CAutoLock lock(m_pLock);
    // Held across the disconnection, so that the pin cannot be unblocked and
    // used while its connection is being released.
    CAutoLock blockState(&m_BlockStateLock);
    // PENDING is not enough here, because a use is then still in progress on the connection.
    if (!IsStopped() && m_BlockState != BLOCKED)
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

STDMETHODIMP CDynamicOutputPin::Block(DWORD dwBlockFlags, HANDLE hEvent)
{
    if (dwBlockFlags & ~static_cast<DWORD>(AM_PIN_FLOW_CONTROL_BLOCK))
        return E_INVALIDARG;
    if (dwBlockFlags & AM_PIN_FLOW_CONTROL_BLOCK)
        return hEvent ? AsynchronousBlockOutputPin(hEvent) : SynchronousBlockOutputPin();
    // An event only makes sense for a block, since unblocking completes before the call returns.
    if (hEvent)
        return E_INVALIDARG;
    return UnblockOutputPin();
}

HRESULT CDynamicOutputPin::SynchronousBlockOutputPin()
{
    HANDLE hBlocked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hBlocked)
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = AsynchronousBlockOutputPin(hBlocked);
    if (hr == S_OK)
    {
        // Signalled when the last use ends, or when the block is cancelled.
        WaitForSingleObject(hBlocked, INFINITE);
        // Whoever signals the event does so under this lock and clears the stored handle before
        // leaving it. Taking the lock therefore also ensures that the handle is no longer stored
        // when it is closed below.
        CAutoLock lock(&m_BlockStateLock);
        // The wait ends for a completed block and for a cancelled one alike, so the state decides
        // the result.
        if (m_BlockState != BLOCKED)
            hr = VFW_E_STATE_CHANGED;
    }
    CloseHandle(hBlocked);
    return hr;
}

HRESULT CDynamicOutputPin::AsynchronousBlockOutputPin(HANDLE hNotifyCallerPinBlockedEvent)
{
    CAutoLock lock(&m_BlockStateLock);
    // A pending block also refuses a second one. The thread id only selects which error is
    // returned.
    if (m_BlockState != NOT_BLOCKED)
    {
        return m_dwBlockCallerThreadID == GetCurrentThreadId() ? VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD
                                                               : VFW_E_PIN_ALREADY_BLOCKED;
    }
    m_dwBlockCallerThreadID = GetCurrentThreadId();
    if (m_dwNumOutstandingOutputPinUsers > 0)
    {
        // The use in progress finishes first; its StopUsingOutputPin blocks.
        m_BlockState = PENDING;
        m_hNotifyCallerPinBlockedEvent = hNotifyCallerPinBlockedEvent;
        return S_OK;
    }
    BlockOutputPin();
    SetEvent(hNotifyCallerPinBlockedEvent);
    return S_OK;
}

void CDynamicOutputPin::BlockOutputPin()
{
    m_BlockState = BLOCKED;
    // From here on WaitUntilUnblocked sleeps until UnblockOutputPin sets the event again.
    ResetEvent(m_hUnblockOutputPinEvent);
}

HRESULT CDynamicOutputPin::UnblockOutputPin()
{
    CAutoLock lock(&m_BlockStateLock);
    if (m_BlockState == NOT_BLOCKED)
        return S_FALSE;
    // Only a pending block still has a caller to notify; a completed one has already signalled its
    // event.
    if (m_BlockState == PENDING && m_hNotifyCallerPinBlockedEvent)
    {
        // The block is cancelled: its caller stops waiting.
        SetEvent(m_hNotifyCallerPinBlockedEvent);
    }
    m_hNotifyCallerPinBlockedEvent = nullptr;
    m_BlockState = NOT_BLOCKED;
    m_dwBlockCallerThreadID = 0;
    // The event is manual reset, so this wakes all waiting threads, and each then tries again to
    // start its use.
    SetEvent(m_hUnblockOutputPinEvent);
    return S_OK;
}

void CDynamicOutputPin::SetConfigInfo(IGraphConfig *pGraphConfig, HANDLE hStopEvent)
{
    m_pGraphConfig = pGraphConfig;
    m_hStopEvent = hStopEvent;
}

HRESULT CDynamicOutputPin::Active()
{
    if (!m_pGraphConfig || !m_hStopEvent)
        return E_FAIL;
    // Inactive leaves the event signalled. Without the reset, a thread waiting for a blocked pin
    // would give up at once.
    ResetEvent(m_hStopEvent);
    return CBaseOutputPin::Active();
}

HRESULT CDynamicOutputPin::Inactive()
{
    if (m_hStopEvent)
        SetEvent(m_hStopEvent);
    return CBaseOutputPin::Inactive();
}

HRESULT CDynamicOutputPin::CompleteConnect(IPin *pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    // On an active filter Active has already run, so an allocator agreed during a reconnection has
    // to be committed here.
    if (!IsStopped() && m_pAllocator)
        hr = m_pAllocator->Commit();
    return hr;
}

HRESULT CDynamicOutputPin::DeliverBeginFlush()
{
    if (m_hStopEvent)
        SetEvent(m_hStopEvent);
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CDynamicOutputPin::DeliverEndFlush()
{
    if (m_hStopEvent)
        ResetEvent(m_hStopEvent);
    return CBaseOutputPin::DeliverEndFlush();
}

HRESULT CDynamicOutputPin::StartUsingOutputPin()
{
    for (;;)
    {
        HRESULT hr = TryStartUsingOutputPin();
        if (hr != S_FALSE)
            return hr;
        // Waiting starts no use, and the pin may be blocked again before the next try, hence the
        // loop.
        hr = WaitUntilUnblocked();
        if (FAILED(hr))
            return hr;
    }
}

HRESULT CDynamicOutputPin::TryStartUsingOutputPin()
{
    CAutoLock lock(&m_BlockStateLock);
    // A pending block waits for the uses in progress, not for new ones: the
    // block takes effect when the count next reaches 0.
    if (m_BlockState == BLOCKED)
        return S_FALSE;
    // With one use open and a block pending, a second start raises the count to 2, and both uses
    // must end before the pin blocks.
    ++m_dwNumOutstandingOutputPinUsers;
    return S_OK;
}

HRESULT CDynamicOutputPin::WaitUntilUnblocked()
{
    // Outside the block-state lock, so that the pin can be unblocked.
    HANDLE hStop = m_hStopEvent;
    // The unblock event comes first because the lowest signalled index is reported: if both are
    // signalled, the wait succeeds. Without a stop event only the first handle is waited on.
    HANDLE handles[2] = {m_hUnblockOutputPinEvent, hStop};
    DWORD dwResult = WaitForMultipleObjects(hStop ? 2 : 1, handles, FALSE, INFINITE);
    if (dwResult == WAIT_OBJECT_0 + 1)
        return VFW_E_STATE_CHANGED;
    if (dwResult != WAIT_OBJECT_0)
        return E_UNEXPECTED;
    return S_OK;
}

void CDynamicOutputPin::StopUsingOutputPin()
{
    CAutoLock lock(&m_BlockStateLock);
    // The count is unsigned, so a stop without a matching start must not take it below 0, where it
    // would wrap.
    if (m_dwNumOutstandingOutputPinUsers > 0)
        --m_dwNumOutstandingOutputPinUsers;
    if (m_dwNumOutstandingOutputPinUsers == 0 && m_BlockState == PENDING)
    {
        BlockOutputPin();
        if (m_hNotifyCallerPinBlockedEvent)
            SetEvent(m_hNotifyCallerPinBlockedEvent);
        // The event belongs to the caller, who may close it once it is signalled, so the handle is
        // not kept.
        m_hNotifyCallerPinBlockedEvent = nullptr;
    }
}

bool CDynamicOutputPin::StreamingThreadUsingOutputPin()
{
    CAutoLock lock(&m_BlockStateLock);
    // The answer holds only while the lock is held; a use may start or end right after the return.
    return m_dwNumOutstandingOutputPinUsers > 0;
}
