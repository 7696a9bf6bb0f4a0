// Output pin base: allocator agreement with the downstream pin, buffers and
// delivery of samples and stream events downstream.
#pragma once

#include "BasePin.h"

class CBaseOutputPin : public CBasePin
{
  public:
    CBaseOutputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Takes the peer's IMemInputPin (VFW_E_NO_TRANSPORT without it).
    HRESULT CheckConnect(IPin *pPin) override;
    // Agrees the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    // Decommits and releases the allocator and releases the peer's IMemInputPin.
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Downstream requirements and allocator first, our own (InitAllocator)
    // if that fails; both sized by DecideBufferSize.
    virtual HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc);
    // Sets the allocator's properties; pProp holds the downstream requirements
    // (an alignment of at least 1).
    virtual HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) = 0;
    // A buffer from the agreed allocator.
    virtual HRESULT GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                      REFERENCE_TIME *pEndTime, DWORD dwFlags);
    // Hands a sample to the downstream pin; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT Deliver(IMediaSample *pSample);
    // The runtime's memory allocator.
    virtual HRESULT InitAllocator(IMemAllocator **ppAlloc);
    // Stream events to the downstream pin; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // IPin: an output pin takes no stream events.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    // The agreed allocator and the peer's IMemInputPin (no references added).
    IMemAllocator *Allocator() const { return m_pAllocator; }
    IMemInputPin *InputPin() const { return m_pInputPin; }

  protected:
    IMemAllocator *m_pAllocator = nullptr;
    IMemInputPin *m_pInputPin = nullptr;
};
