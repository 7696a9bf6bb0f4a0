#include "PreviewFeed.h"

#include <cstring>

namespace
{

// {6B0E3C8B-2D41-4F7E-9C55-1A3F0B7D9E21}
const CLSID CLSID_QXToolPreviewFeed = {
    0x6b0e3c8b, 0x2d41, 0x4f7e, {0x9c, 0x55, 0x1a, 0x3f, 0x0b, 0x7d, 0x9e, 0x21}};

} // namespace

CPreviewFeed::CPreviewFeed(const CMediaType &mt, HRESULT *phr)
    : CBaseFilter("Preview feed", nullptr, &m_csFilter, CLSID_QXToolPreviewFeed, phr)
    , m_mt(mt)
    , m_Pin(this, &m_csFilter, phr)
{
    if (mt.formattype == FORMAT_VideoInfo && FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER)))
        m_tFrame = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->AvgTimePerFrame;
}

STDMETHODIMP CPreviewFeed::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState)
{
    HRESULT hr = CBaseFilter::GetState(dwMilliSecsTimeout, pState);
    return SUCCEEDED(hr) && *pState == State_Paused ? VFW_S_CANT_CUE : hr;
}

HRESULT CPreviewFeed::OnFrame(const FrameView &frame)
{
    if (!m_Pin.IsConnected() || m_State != State_Running)
        return S_OK;
    IMediaSample *pSample = nullptr;
    if (FAILED(m_Pin.GetDeliveryBuffer(&pSample, nullptr, nullptr, 0)))
        return S_OK; // decommitted: the graph is stopping
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    const size_t cb = frame.pGeometry->frameSize;
    if (pData && static_cast<size_t>(pSample->GetSize()) >= cb)
    {
        std::memcpy(pData, frame.pData, cb);
        pSample->SetActualDataLength(static_cast<long>(cb));
        if (frame.bHasTime)
        {
            REFERENCE_TIME tStart = frame.tStart, tStop = frame.tStart + (m_tFrame > 0 ? m_tFrame : 1);
            pSample->SetTime(&tStart, &tStop);
        }
        pSample->SetSyncPoint(TRUE);
        if (m_Pin.Deliver(pSample) == S_OK)
            ++m_nShown;
    }
    pSample->Release();
    return S_OK;
}

CPreviewFeedPin::CPreviewFeedPin(CPreviewFeed *pFeed, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Preview feed output", pFeed, pLock, phr, L"Preview")
    , m_pFeed(pFeed)
{
}

HRESULT CPreviewFeedPin::CheckMediaType(const CMediaType *pmt)
{
    return pmt && MediaTypesEqual(*pmt, m_pFeed->Type()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPreviewFeedPin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pFeed->Type();
    return S_OK;
}

// Two buffers: the renderer may keep the frame on show while the next one is filled.
HRESULT CPreviewFeedPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    ALLOCATOR_PROPERTIES wanted = *pProp;
    wanted.cBuffers = wanted.cBuffers > 2 ? wanted.cBuffers : 2;
    wanted.cbBuffer = static_cast<long>(m_pFeed->Type().lSampleSize);
    if (wanted.cbBuffer <= 0 && m_pFeed->Type().formattype == FORMAT_VideoInfo)
        wanted.cbBuffer = static_cast<long>(
            reinterpret_cast<const VIDEOINFOHEADER *>(m_pFeed->Type().pbFormat)->bmiHeader.biSizeImage);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}
