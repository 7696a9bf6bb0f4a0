// Output pin that the graph can block (IPinFlowControl) and reconnect while
// the filter is active. Every delivery is bracketed by StartUsingOutputPin and
// StopUsingOutputPin; a block waits for the uses in progress to end, and a
// thread waiting for a blocked pin is released by the stop event.
#pragma once

#include "BaseOutputPin.h"

class CDynamicOutputPin
    : public CBaseOutputPin
    , public IPinFlowControl
{
  public:
    CDynamicOutputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                      LPCWSTR pName);
    ~CDynamicOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IPin: while the filter is active only once the graph has blocked the
    // pin (VFW_E_NOT_STOPPED otherwise): an unblocked active pin may have a
    // delivery in progress at any moment.
    STDMETHODIMP Disconnect() override;

    // IPinFlowControl: AM_PIN_FLOW_CONTROL_BLOCK blocks (synchronously without
    // an event, else the event is signalled once the pin is blocked); 0
    // unblocks (S_FALSE if not blocked). Never call it on the streaming thread.
    STDMETHODIMP Block(DWORD dwBlockFlags, HANDLE hEvent) override;

    // The graph's configuration interface and the filter's stop event, both
    // kept without a reference; null for both when the filter leaves the graph.
    void SetConfigInfo(IGraphConfig *pGraphConfig, HANDLE hStopEvent);

    // E_FAIL without configuration; resets the stop event and commits.
    HRESULT Active() override;
    // Signals the stop event, then decommits.
    HRESULT Inactive() override;
    // The allocator is agreed and, if the filter is active, committed at once.
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    // The stop event is signalled while downstream flushes, so that a thread
    // waiting for a blocked pin gives up.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;

    // S_OK at once unless the pin is blocked; while blocked, waits until it is
    // unblocked (S_OK) or the stop event is signalled (VFW_E_STATE_CHANGED).
    // Do not hold m_BlockStateLock when calling it, nor a lock that the thread
    // reconnecting the blocked pin needs (the filter lock).
    virtual HRESULT StartUsingOutputPin();
    // Never waits: S_OK with a use started, or S_FALSE and no use while the
    // pin is blocked. May be called under the filter lock.
    HRESULT TryStartUsingOutputPin();
    // Waits until the pin is not blocked (S_OK) or the stop event is signalled
    // (VFW_E_STATE_CHANGED); starts no use. Same rule as StartUsingOutputPin
    // for the locks held.
    HRESULT WaitUntilUnblocked();
    // Ends one use; the last one lets a pending block take effect.
    virtual void StopUsingOutputPin();
    // A use is in progress.
    virtual bool StreamingThreadUsingOutputPin();

  protected:
    enum BLOCK_STATE
    {
        NOT_BLOCKED,
        PENDING,
        BLOCKED
    };

    HRESULT SynchronousBlockOutputPin();
    HRESULT AsynchronousBlockOutputPin(HANDLE hNotifyCallerPinBlockedEvent);
    HRESULT UnblockOutputPin();
    // With m_BlockStateLock held and no use in progress.
    void BlockOutputPin();

    // Guards the block state, the caller's thread, the use count and the
    // caller's event. Taken after the filter's locks on the streaming thread.
    CCritSec m_BlockStateLock;
    BLOCK_STATE m_BlockState = NOT_BLOCKED;
    DWORD m_dwBlockCallerThreadID = 0;
    DWORD m_dwNumOutstandingOutputPinUsers = 0;
    HANDLE m_hNotifyCallerPinBlockedEvent = nullptr;
    // Manual reset; signalled while the pin is not blocked.
    HANDLE m_hUnblockOutputPinEvent = nullptr;
    HANDLE m_hStopEvent = nullptr;
    IGraphConfig *m_pGraphConfig = nullptr;
};
