#include "SyntheticSource.h"

#include <algorithm>

#include "RenderAhead.h"
#include "VideoFormat.h"

namespace
{

// {6B0E3C8A-2D41-4F7E-9C55-1A3F0B7D9E21}
const CLSID CLSID_QXToolSyntheticSource = {
    0x6b0e3c8a, 0x2d41, 0x4f7e, {0x9c, 0x55, 0x1a, 0x3f, 0x0b, 0x7d, 0x9e, 0x21}};

// Frames in the making at once: one per worker and one more, in at most this
// much memory.
constexpr size_t kAheadBytes = 192u << 20;

size_t FramesAhead(size_t cbFrame)
{
    const size_t wanted = qx::tool::CRenderAhead::DefaultWorkers() + 1;
    return std::clamp<size_t>(kAheadBytes / std::max<size_t>(cbFrame, 1), 1, wanted);
}

} // namespace

CSyntheticSource::CSyntheticSource(const ClipOptions &clip, HRESULT *phr)
    : CBaseFilter("Built-in clip", nullptr, &m_csFilter, CLSID_QXToolSyntheticSource, phr)
    , m_Clip(clip)
    , m_Scene(clip.width, clip.height, clip.gray, clip.noiseTenths, clip.seed)
    , m_Stream(this, &m_csFilter, phr)
{
    HRESULT hr =
        MakeVideoType(clip.width, clip.height, clip.gray, clip.rate.AverageFrameTime(), &m_mtOffered);
    if (FAILED(hr) && phr)
        *phr = hr;
}

CSyntheticStream::CSyntheticStream(CSyntheticSource *pSource, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Built-in clip output", pSource, pLock, phr, L"Output")
    , m_pSource(pSource)
{
}

CSyntheticStream::~CSyntheticStream()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT CSyntheticStream::CheckMediaType(const CMediaType *pmt)
{
    return pmt && MediaTypesEqual(*pmt, m_pSource->OfferedType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSyntheticStream::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pSource->OfferedType();
    return S_OK;
}

HRESULT CSyntheticStream::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    // The frames in the making, and one more for the frame downstream.
    const size_t cbFrame = m_pSource->Scene().FrameSize();
    ALLOCATOR_PROPERTIES wanted = *pProp;
    wanted.cBuffers = std::max<long>(wanted.cBuffers, static_cast<long>(FramesAhead(cbFrame)) + 1);
    wanted.cbBuffer = static_cast<long>(cbFrame);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < 1)
        return E_FAIL;
    // Never hold every buffer: one is kept for the frame being delivered.
    m_nAhead =
        std::max<size_t>(1, std::min<size_t>(FramesAhead(cbFrame), static_cast<size_t>(actual.cBuffers) - 1));
    return S_OK;
}

HRESULT CSyntheticStream::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (m_thread.joinable())
        m_thread.join();
    m_bStop = false;
    m_pSource->m_nSent = 0;
    {
        std::lock_guard<std::mutex> lock(m_pSource->m_lockQuality);
        m_pSource->m_InputQuality = qx::tool::CPsnrMeter();
    }
    m_thread = std::thread([this] { StreamFrames(); });
    return S_OK;
}

HRESULT CSyntheticStream::Inactive()
{
    // Decommitting releases a thread waiting for a buffer; downstream filters
    // stop before this one, so a delivery in progress returns too.
    m_bStop = true;
    HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable())
        m_thread.join();
    return hr;
}

// The streaming thread. It takes no lock of the filter: a state change holds
// the filter lock while it waits for this thread to end.
void CSyntheticStream::StreamFrames()
{
    const ClipOptions &clip = m_pSource->Clip();
    const qx::tool::CSyntheticScene &scene = m_pSource->Scene();
    const size_t cbFrame = scene.FrameSize();
    const uint64_t bytesMeasured =
        static_cast<uint64_t>(scene.RowBytes()) * static_cast<uint64_t>(scene.Height());
    DeliverNewSegment(0, clip.rate.FrameStart(clip.length), 1.0);

    qx::tool::CRenderAhead ahead(
        qx::tool::CRenderAhead::DefaultWorkers(),
        [&scene](uint64_t index, uint8_t *pFrame) { return scene.RenderNoisy(index, pFrame); });
    HRESULT hr = S_OK;
    uint64_t queued = 0;
    for (uint64_t i = 0; i < clip.length && !m_bStop; ++i)
    {
        // The next frames go to the workers in buffers of their own.
        while (queued < clip.length && ahead.Queued() < m_nAhead && !m_bStop && SUCCEEDED(hr))
        {
            IMediaSample *pSample = nullptr;
            hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr))
                break; // decommitted: the filter is stopping
            BYTE *pData = nullptr;
            pSample->GetPointer(&pData);
            if (!pData || static_cast<size_t>(pSample->GetSize()) < cbFrame)
            {
                pSample->Release();
                hr = VFW_E_BUFFER_OVERFLOW;
                break;
            }
            ahead.Push(queued++, pData, pSample);
        }
        if (FAILED(hr) || m_bStop)
            break;
        void *pTag = nullptr;
        uint64_t squared = 0;
        if (!ahead.TakeOldest(&pTag, &squared))
            break;
        IMediaSample *pSample = static_cast<IMediaSample *>(pTag);
        REFERENCE_TIME tStart = clip.rate.FrameStart(i), tStop = clip.rate.FrameStart(i + 1);
        LONGLONG mStart = static_cast<LONGLONG>(i), mStop = static_cast<LONGLONG>(i + 1);
        pSample->SetTime(&tStart, &tStop);
        pSample->SetMediaTime(&mStart, &mStop);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(i == 0);
        pSample->SetActualDataLength(static_cast<long>(cbFrame));
        hr = Deliver(pSample);
        pSample->Release();
        if (hr != S_OK)
            break; // S_FALSE: downstream wants no more; an error: it failed
        ++m_pSource->m_nSent;
        std::lock_guard<std::mutex> lock(m_pSource->m_lockQuality);
        m_pSource->m_InputQuality.AddSquaredError(squared, bytesMeasured);
    }
    // Frames still in the making are waited for before their buffers go back.
    for (void *pTag : ahead.Cancel())
        static_cast<IMediaSample *>(pTag)->Release();
    if (m_bStop)
        return;
    if (FAILED(hr))
    {
        // The graph learns of it here; the end of the stream is not sent, as
        // the output would be incomplete.
        m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
        return;
    }
    DeliverEndOfStream();
}

qx::tool::CPsnrMeter CSyntheticSource::InputQuality() const
{
    std::lock_guard<std::mutex> lock(m_lockQuality);
    return m_InputQuality;
}
