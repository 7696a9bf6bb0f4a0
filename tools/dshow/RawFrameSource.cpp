#include "RawFrameSource.h"

#include <cstring>

#include "VideoFormat.h"

namespace
{

// {8C2E5A41-7D3B-4E96-A1F0-5B6C9D2E7F13}
const CLSID CLSID_QXToolRawFrameSource = {
    0x8c2e5a41, 0x7d3b, 0x4e96, {0xa1, 0xf0, 0x5b, 0x6c, 0x9d, 0x2e, 0x7f, 0x13}};

// Samples in flight: one being read, some read and waiting, one downstream.
constexpr long kBuffers = 4;

} // namespace

CRawFrameSource::CRawFrameSource(IRawFrameReader *pReader, HRESULT *phr)
    : CBaseFilter("Raw frame source", nullptr, &m_csFilter, CLSID_QXToolRawFrameSource, phr)
    , m_pReader(pReader)
    , m_Stream(this, &m_csFilter, phr)
{
    const RawVideoInfo &info = pReader->Info();
    if (info.rateNum && info.rateDen)
        m_tFrame = static_cast<REFERENCE_TIME>((20000000ull * info.rateDen / info.rateNum + 1) / 2);
    // The rows in the order they come: top-down from ffmpeg (a negative height).
    HRESULT hr = MakeVideoType(info.width, info.bottomUp ? info.height : -info.height, info.gray, m_tFrame,
                               &m_mtOffered);
    VideoGeometry g;
    if (SUCCEEDED(hr) && !GeometryFromMediaType(m_mtOffered, &g))
        hr = VFW_E_INVALIDMEDIATYPE;
    m_cbFrame = g.frameSize;
    m_cbStride = g.stride;
    if (FAILED(hr) && phr)
        *phr = hr;
}

CRawFrameStream::CRawFrameStream(CRawFrameSource *pSource, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Raw frame output", pSource, pLock, phr, L"Output")
    , m_pSource(pSource)
{
}

CRawFrameStream::~CRawFrameStream()
{
    StopThreads();
}

HRESULT CRawFrameStream::CheckMediaType(const CMediaType *pmt)
{
    return pmt && MediaTypesEqual(*pmt, m_pSource->OfferedType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRawFrameStream::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pSource->OfferedType();
    return S_OK;
}

HRESULT CRawFrameStream::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    ALLOCATOR_PROPERTIES wanted = *pProp;
    wanted.cBuffers = wanted.cBuffers > kBuffers ? wanted.cBuffers : kBuffers;
    wanted.cbBuffer = static_cast<long>(m_pSource->m_cbFrame);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

HRESULT CRawFrameStream::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    StopThreads();
    m_bStop = false;
    m_bReaderDone = false;
    m_hrRead = S_OK;
    m_pSource->m_nSent = 0;
    m_pSource->m_hrRead = S_OK;
    m_reader = std::thread([this] { ReadFrames(); });
    m_deliverer = std::thread([this] { DeliverFrames(); });
    return S_OK;
}

HRESULT CRawFrameStream::Inactive()
{
    // The reader is cancelled (a read in progress returns), decommitting
    // releases a thread waiting for a buffer, and downstream filters stop
    // before this one, so a delivery in progress returns too.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_changed.notify_all();
    HRESULT hr = CBaseOutputPin::Inactive();
    StopThreads();
    return hr;
}

void CRawFrameStream::StopThreads()
{
    if (m_reader.joinable() || m_deliverer.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bStop = true;
        }
        m_changed.notify_all();
        // A read blocked on the pipe returns once the reader is cancelled; a
        // reader that reached the end is left alone, so that ffmpeg finishes
        // its log.
        if (m_reader.joinable())
        {
            if (!m_bReaderDone)
                m_pSource->m_pReader->Cancel();
            m_reader.join();
        }
        if (m_deliverer.joinable())
            m_deliverer.join();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (IMediaSample *pSample : m_ready)
        if (pSample)
            pSample->Release();
    m_ready.clear();
}

// The reading thread: frames straight into free samples. It takes no lock of
// the filter: a state change holds the filter lock while it waits for it.
void CRawFrameStream::ReadFrames()
{
    IRawFrameReader &reader = *m_pSource->m_pReader;
    const RawVideoInfo &info = reader.Info();
    const size_t cbRow = info.padded ? m_pSource->m_cbStride : info.RowBytes(),
                 cbStride = m_pSource->m_cbStride;
    const REFERENCE_TIME tFrame = m_pSource->m_tFrame;
    HRESULT hr = S_OK;
    for (LONGLONG index = 0; !m_bStop; ++index)
    {
        IMediaSample *pSample = nullptr;
        hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr))
            break; // decommitted: stopping
        BYTE *pData = nullptr;
        pSample->GetPointer(&pData);
        if (!pData || static_cast<size_t>(pSample->GetSize()) < m_pSource->m_cbFrame)
        {
            pSample->Release();
            hr = VFW_E_BUFFER_OVERFLOW;
            break;
        }
        REFERENCE_TIME tStart = 0;
        hr = reader.ReadFrame(pData, &tStart);
        if (hr != S_OK)
        {
            pSample->Release();
            break;
        }
        if (m_bStop)
        {
            pSample->Release();
            break;
        }
        if (cbStride != cbRow)
        {
            // Packed rows out to their padded places, last row first, so that
            // no row is overwritten before it has moved.
            for (size_t y = static_cast<size_t>(info.height); y-- > 0;)
            {
                memmove(pData + y * cbStride, pData + y * cbRow, cbRow);
                memset(pData + y * cbStride + cbRow, 0, cbStride - cbRow);
            }
        }
        REFERENCE_TIME tStop = tStart + (tFrame > 0 ? tFrame : 1);
        LONGLONG mStart = index, mStop = index + 1;
        pSample->SetTime(&tStart, &tStop);
        pSample->SetMediaTime(&mStart, &mStop);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(index == 0);
        pSample->SetActualDataLength(static_cast<long>(m_pSource->m_cbFrame));
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bStop)
        {
            pSample->Release();
            break;
        }
        m_ready.push_back(pSample);
        m_changed.notify_all();
    }
    m_bReaderDone = true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bStop)
        return;
    m_hrRead = hr == S_FALSE ? S_OK : hr;
    m_ready.push_back(nullptr); // the end, after the frames read
    m_changed.notify_all();
}

// The delivering thread: the frames in order, then the end of the stream or
// the reader's failure.
void CRawFrameStream::DeliverFrames()
{
    DeliverNewSegment(0, MAXLONGLONG, 1.0);
    for (;;)
    {
        IMediaSample *pSample = nullptr;
        HRESULT hrRead = S_OK;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [&] { return m_bStop || !m_ready.empty(); });
            if (m_bStop)
                return;
            pSample = m_ready.front();
            m_ready.pop_front();
            hrRead = m_hrRead;
        }
        if (!pSample)
        {
            if (FAILED(hrRead))
            {
                // The graph learns of it here; the end of the stream is not
                // sent, as the output would be incomplete.
                m_pSource->m_hrRead = hrRead;
                m_pSource->NotifyEvent(EC_ERRORABORT, hrRead, 0);
            }
            else
                DeliverEndOfStream();
            return;
        }
        const HRESULT hr = Deliver(pSample);
        pSample->Release();
        if (hr != S_OK)
        {
            // Downstream wants no more (S_FALSE) or failed: reading stops too.
            std::lock_guard<std::mutex> lock(m_lock);
            m_bStop = true;
            m_changed.notify_all();
            return;
        }
        ++m_pSource->m_nSent;
    }
}
