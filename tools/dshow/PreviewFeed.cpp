/*
 * Pushes copies of observed frames out of a source pin, on the thread that calls OnFrame. The type
 * given at construction supplies both the buffer size and the duration of each frame. OnFrame
 * answers S_OK even when a frame is dropped, so trouble in the preview does not reach the caller.
 */
#include "PreviewFeed.h"

#include <cstring>

namespace
{

// {6B0E3C8B-2D41-4F7E-9C55-1A3F0B7D9E21}
const CLSID CLSID_QXToolPreviewFeed = {
    0x6b0e3c8b, 0x2d41, 0x4f7e, {0x9c, 0x55, 0x1a, 0x3f, 0x0b, 0x7d, 0x9e, 0x21}};

} // namespace

CPreviewFeed::CPreviewFeed(const CMediaType &mt, HRESULT *phr)
    : CPushSource("Preview feed", CLSID_QXToolPreviewFeed, L"Preview", Pushing::OnRequest, phr)
{
    m_mtOffered = mt;
    // The block's size is checked before it is read as a VIDEOINFOHEADER; other formats leave the
    // duration at 0.
    if (mt.formattype == FORMAT_VideoInfo && FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER)))
        m_tFrame = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->AvgTimePerFrame;
}

STDMETHODIMP CPreviewFeed::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState)
{
    HRESULT hr = CBaseFilter::GetState(dwMilliSecsTimeout, pState);
    // VFW_S_CANT_CUE keeps the graph from waiting for a first frame while paused.
    return SUCCEEDED(hr) && *pState == State_Paused ? VFW_S_CANT_CUE : hr;
}

HRESULT CPreviewFeed::OnFrame(const FrameView &frame)
{
    if (!Output()->IsConnected() || m_State != State_Running)
        return S_OK;
    const size_t cb = frame.pGeometry->frameSize;
    IMediaSample *pSample = nullptr;
    BYTE *pData = nullptr;
    if (FAILED(GetFrameBuffer(cb, &pSample, &pData)))
        return S_OK; // decommitted (the graph is stopping), or a frame that does not fit
    std::memcpy(pData, frame.pData, cb);
    pSample->SetActualDataLength(static_cast<long>(cb));
    if (frame.bHasTime)
    {
        // With no known duration the sample lasts one 100 ns unit, so its stop still comes after
        // its start.
        REFERENCE_TIME tStart = frame.tStart, tStop = frame.tStart + (m_tFrame > 0 ? m_tFrame : 1);
        pSample->SetTime(&tStart, &tStop);
    }
    pSample->SetSyncPoint(TRUE);
    (void)Output()->Deliver(pSample);
    pSample->Release();
    return S_OK;
}

long CPreviewFeed::BufferSize() const
{
    long cb = static_cast<long>(m_mtOffered.lSampleSize);
    // A type that states no sample size falls back on the image size in its format block.
    if (cb <= 0 && m_mtOffered.formattype == FORMAT_VideoInfo)
        cb = static_cast<long>(
            reinterpret_cast<const VIDEOINFOHEADER *>(m_mtOffered.pbFormat)->bmiHeader.biSizeImage);
    return cb;
}
