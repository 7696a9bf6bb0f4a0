/*
 * Runs the streaming shared by push sources: the pin offers the source's type and agrees its
 * buffers, and activating or deactivating it starts or ends the push thread. A derived source
 * takes a sample from GetFrameBuffer, marks it with StampFrame, delivers it and finishes with
 * EndStream. The stop flag is shared with the push thread; it is raised before the join and
 * lowered again only by StartPushing, once the old thread is gone.
 */
#include "PushSource.h"

#include "FrameBuffer.h"

CPushSource::CPushSource(const char *pName, REFCLSID clsid, LPCWSTR pPinName, Pushing pushing, HRESULT *phr)
    : CBaseFilter(pName, nullptr, &m_csFilter, clsid, phr)
    , m_Pushing(pushing)
    , m_pPin(std::make_unique<CPushSourcePin>(this, &m_csFilter, phr, pPinName))
{
}

// GetPin(0) returns null until AttachPin has run.
CPushSource::CPushSource(const char *pName, REFCLSID clsid, Pushing pushing, HRESULT *phr)
    : CBaseFilter(pName, nullptr, &m_csFilter, clsid, phr)
    , m_Pushing(pushing)
{
}

CPushSource::~CPushSource()
{
    // The derived source has stopped the thread; this only keeps a missed
    // stop from ending the program.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CPushSource::StartPushing()
{
    // Even on a first start this calls OnStopRequested and OnStreamStop, so both hooks must cope
    // with nothing running.
    StopStreaming();
    // Cleared before OnStreamStart, as a helper thread started there may test StopRequested and
    // would end at once.
    m_bStop = false;
    OnStreamStart();
    m_thread = std::thread([this] { PushFrames(); });
}

void CPushSource::RequestStop()
{
    m_bStop = true;
    OnStopRequested();
}

void CPushSource::StopStreaming()
{
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    OnStreamStop();
}

HRESULT CPushSource::GetFrameBuffer(size_t cbFrame, IMediaSample **ppSample, BYTE **ppData)
{
    return ::GetFrameBuffer(*m_pPin, cbFrame, ppSample, ppData);
}

void CPushSource::StampFrame(IMediaSample *pSample, LONGLONG index, REFERENCE_TIME tStart,
                             REFERENCE_TIME tStop, size_t cbFrame)
{
    LONGLONG mStart = index, mStop = index + 1;
    pSample->SetTime(&tStart, &tStop);
    pSample->SetMediaTime(&mStart, &mStop);
    pSample->SetSyncPoint(TRUE);
    pSample->SetDiscontinuity(index == 0);
    pSample->SetActualDataLength(static_cast<long>(cbFrame));
}

void CPushSource::EndStream(HRESULT hr)
{
    // S_FALSE is no failure, so a stream that downstream cut short with it still ends normally.
    if (FAILED(hr))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    else
        m_pPin->DeliverEndOfStream();
}

CPushSourcePin::CPushSourcePin(CPushSource *pSource, CCritSec *pLock, HRESULT *phr, LPCWSTR pName)
    : CBaseOutputPin("Push source output", pSource, pLock, phr, pName)
    , m_pSource(pSource)
{
}

HRESULT CPushSourcePin::CheckMediaType(const CMediaType *pmt)
{
    return pmt && MediaTypesEqual(*pmt, m_pSource->OfferedType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushSourcePin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pSource->OfferedType();
    return S_OK;
}

HRESULT CPushSourcePin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr =
        AgreeFrameBuffers(pAlloc, *pProp, m_pSource->BufferCount(), m_pSource->BufferSize(), &actual);
    if (FAILED(hr))
        return hr;
    return m_pSource->OnBuffersAgreed(actual);
}

HRESULT CPushSourcePin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (m_pSource->m_Pushing == CPushSource::Pushing::WhileActive)
        m_pSource->StartPushing();
    return S_OK;
}

HRESULT CPushSourcePin::Inactive()
{
    if (m_pSource->m_Pushing != CPushSource::Pushing::WhileActive)
        return CBaseOutputPin::Inactive();
    m_pSource->RequestStop();
    // The result is held until after the join, so the thread is ended even when this call fails.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_pSource->StopStreaming();
    return hr;
}
