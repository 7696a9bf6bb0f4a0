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
    : CPushSource("Raw frame source", CLSID_QXToolRawFrameSource, L"Output", Pushing::WhileActive, phr)
    , m_pReader(pReader)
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

CRawFrameSource::~CRawFrameSource()
{
    StopStreaming();
}

long CRawFrameSource::BufferCount() const
{
    return kBuffers;
}

void CRawFrameSource::OnStreamStart()
{
    m_bReaderDone = false;
    m_hrReadEnd = S_OK;
    m_hrRead = S_OK;
    m_reader = std::thread([this] { ReadFrames(); });
}

void CRawFrameSource::OnStopRequested()
{
    // Taken once the flag is set, so that no wait misses it.
    {
        std::lock_guard<std::mutex> lock(m_lock);
    }
    m_changed.notify_all();
}

void CRawFrameSource::OnStreamStop()
{
    // A read blocked on the pipe returns once the reader is cancelled; a
    // reader that reached the end is left alone, so that ffmpeg finishes its
    // log.
    if (m_reader.joinable())
    {
        if (!m_bReaderDone)
            m_pReader->Cancel();
        m_reader.join();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (IMediaSample *pSample : m_ready)
        if (pSample)
            pSample->Release();
    m_ready.clear();
}

// The reading thread: frames straight into free samples. It takes no lock of
// the filter: a state change holds the filter lock while it waits for it.
void CRawFrameSource::ReadFrames()
{
    const RawVideoInfo &info = m_pReader->Info();
    const size_t cbRow = info.padded ? m_cbStride : info.RowBytes(), cbStride = m_cbStride;
    HRESULT hr = S_OK;
    uint64_t lost = 0;
    for (LONGLONG index = 0; !StopRequested(); ++index)
    {
        IMediaSample *pSample = nullptr;
        BYTE *pData = nullptr;
        hr = GetFrameBuffer(m_cbFrame, &pSample, &pData);
        if (FAILED(hr))
            break; // decommitted: stopping
        REFERENCE_TIME tStart = 0;
        hr = m_pReader->ReadFrame(pData, &tStart);
        if (hr != S_OK || StopRequested())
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
        StampFrame(pSample, index, tStart, tStart + (m_tFrame > 0 ? m_tFrame : 1), m_cbFrame);
        // The frame after lost ones does not follow on from the one before it.
        if (m_pReader->LostFrames() != lost)
        {
            lost = m_pReader->LostFrames();
            pSample->SetDiscontinuity(TRUE);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (StopRequested())
        {
            pSample->Release();
            break;
        }
        m_ready.push_back(pSample);
        m_changed.notify_all();
    }
    m_bReaderDone = true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (StopRequested())
        return;
    m_hrReadEnd = hr == S_FALSE ? S_OK : hr;
    m_ready.push_back(nullptr); // the end, after the frames read
    m_changed.notify_all();
}

// The push thread: the frames in order, then the end of the stream or the
// reader's failure.
void CRawFrameSource::PushFrames()
{
    Output()->DeliverNewSegment(0, MAXLONGLONG, 1.0);
    for (;;)
    {
        IMediaSample *pSample = nullptr;
        HRESULT hrRead = S_OK;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [&] { return StopRequested() || !m_ready.empty(); });
            if (StopRequested())
                return;
            pSample = m_ready.front();
            m_ready.pop_front();
            hrRead = m_hrReadEnd;
        }
        if (!pSample)
        {
            if (FAILED(hrRead))
                m_hrRead = hrRead;
            EndStream(hrRead);
            return;
        }
        const HRESULT hr = Output()->Deliver(pSample);
        pSample->Release();
        if (hr != S_OK)
        {
            // Downstream wants no more (S_FALSE) or failed: reading stops too.
            RequestStop();
            return;
        }
    }
}
