/*
 * Connects to a downstream IMemInputPin, settles an allocator with it, and then supplies buffers
 * and passes samples on. CheckConnect obtains the peer's interface, CompleteConnect uses it to
 * choose the allocator, and Active commits that allocator before GetDeliveryBuffer can hand out
 * buffers. Inactive and BreakConnect undo this in turn. Samples go through m_pInputPin, while
 * stream events go through the IPin in m_Connected.
 */
#include "BaseOutputPin.h"

#include "ComPtr.h"

CBaseOutputPin::CBaseOutputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // An interface left from an earlier check is released before the query below overwrites the
    // pointer.
    if (m_pInputPin)
    {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    if (FAILED(pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_pInputPin))))
    {
        m_pInputPin = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin * /*pReceivePin*/)
{
    // Relies on CheckConnect having set m_pInputPin. If this fails, CBasePin::AttemptConnection
    // drops the connection without calling BreakConnect, so the next media type can be tried with
    // the same interface.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator)
    {
        HRESULT hr = m_pAllocator->Decommit();
        // On this return both pointers are kept, and CBasePin::DisconnectInternal leaves the pin
        // connected.
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin)
    {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Decommitting also wakes a thread waiting in GetBuffer, which then gets an error instead of a
    // buffer.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc)
{
    if (!pPin || !ppAlloc)
        return E_POINTER;
    // An allocator from an earlier attempt is given up first, so on failure the caller's pointer
    // is null.
    if (*ppAlloc)
    {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    ALLOCATOR_PROPERTIES required = {};
    pPin->GetAllocatorRequirements(&required); // E_NOTIMPL is common: no requirements
    // The runtime's allocator refuses an alignment of 0.
    if (required.cbAlign == 0)
        required.cbAlign = 1;

    CComPtr<IMemAllocator> pAlloc;
    HRESULT hr = pPin->GetAllocator(&pAlloc);
    if (SUCCEEDED(hr) && pAlloc)
    {
        // DecideBufferSize may change the structure it is given. Working on a copy lets the second
        // attempt start from the downstream requirements again.
        ALLOCATOR_PROPERTIES props = required;
        hr = DecideBufferSize(pAlloc, &props);
        // The peer is told of the allocator only once its size is set. If either step fails,
        // control falls through to our own allocator.
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(pAlloc, FALSE);
        if (SUCCEEDED(hr))
        {
            *ppAlloc = pAlloc.Detach();
            return S_OK;
        }
    }

    // Downstream has none (renderers and grabbers often do not) or it did not
    // fit: use our own.
    pAlloc.Release();
    // There is no further fallback: an error from here on goes back to the caller, and pAlloc
    // releases the allocator by itself.
    hr = InitAllocator(&pAlloc);
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES props = required;
    hr = DecideBufferSize(pAlloc, &props);
    if (FAILED(hr))
        return hr;
    hr = pPin->NotifyAllocator(pAlloc, FALSE);
    if (FAILED(hr))
        return hr;
    *ppAlloc = pAlloc.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                          REFERENCE_TIME *pEndTime, DWORD dwFlags)
{
    if (!ppSample)
        return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator)
        return E_NOINTERFACE;
    // Without a no-wait flag in dwFlags this can block until a buffer is free.
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *pSample)
{
    // The extra reference keeps the input pin alive through Receive, even if BreakConnect releases
    // m_pInputPin meanwhile.
    CComPtr<IMemInputPin> pInputPin(m_pInputPin);
    if (!pInputPin)
        return VFW_E_NOT_CONNECTED;
    // The peer's answer is returned unchanged. A flushing CBaseInputPin gives S_FALSE, so callers
    // should stop on anything but S_OK.
    return pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **ppAlloc)
{
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void **>(ppAlloc));
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    // Each stream event holds the peer for its call: it stays alive even if the
    // pin is disconnected meanwhile.
    CComPtr<IPin> pPeer(m_Connected);
    if (!pPeer)
        return VFW_E_NOT_CONNECTED;
    return pPeer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    CComPtr<IPin> pPeer(m_Connected);
    if (!pPeer)
        return VFW_E_NOT_CONNECTED;
    return pPeer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    CComPtr<IPin> pPeer(m_Connected);
    if (!pPeer)
        return VFW_E_NOT_CONNECTED;
    // Must follow DeliverBeginFlush: a CBaseInputPin downstream keeps refusing samples until this
    // arrives.
    return pPeer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CComPtr<IPin> pPeer(m_Connected);
    if (!pPeer)
        return VFW_E_NOT_CONNECTED;
    return pPeer->NewSegment(tStart, tStop, dRate);
}
