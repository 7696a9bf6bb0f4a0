/*
 * Lets a stream through while inspecting it. Types offered at connection are recorded as text and
 * checked against the target pin; each whole frame may have a dark frame subtracted and is shown
 * to the observers before the same sample is delivered. ReceiveSample adds the frame limit around
 * PassFrame, and once m_bEnded is set, further samples and upstream's own end get S_FALSE. While
 * Deliver runs, CurrentFrame gives code deeper in the same call stack the input's bytes.
 */
#include "InputTap.h"

#include <algorithm>

#include "FrameBytes.h"

namespace
{

// {3F9D2B64-8C1E-4A57-B0D3-6E2A91C4F805}
const CLSID CLSID_QXToolInputTap = {
    0x3f9d2b64, 0x8c1e, 0x4a57, {0xb0, 0xd3, 0x6e, 0x2a, 0x91, 0xc4, 0xf8, 0x05}};

} // namespace

CInputTap::CInputTap(HRESULT *phr)
    : CPassThroughFilter("Input tap", CLSID_QXToolInputTap, OutputSamples::Upstream, phr)
{
}

std::vector<std::wstring> CInputTap::OfferedTypes() const
{
    CAutoLock lock(&m_csOffered);
    return m_Offered;
}

void CInputTap::NoteOffered(const CMediaType &mt)
{
    const std::wstring text = DescribeMediaType(mt);
    CAutoLock lock(&m_csOffered);
    if (std::find(m_Offered.begin(), m_Offered.end(), text) == m_Offered.end())
        m_Offered.push_back(text);
}

const uint8_t *CInputTap::CurrentFrame(REFERENCE_TIME tStart) const
{
    // A filter that delivers from a thread of its own gets null here, as does one asking with
    // another start time.
    if (!m_pCurrent || m_nCurrentThread != GetCurrentThreadId() || m_tCurrent != tStart)
        return nullptr;
    return m_pCurrent;
}

// On the upstream streaming thread, under no lock of ours: observers, then
// the same sample goes on downstream.
HRESULT CInputTap::PassFrame(IMediaSample *pSample)
{
    AM_SAMPLE2_PROPERTIES *pProps = Input()->SampleProps();
    // A format change in mid-stream arrives attached to a sample, so the geometry has to be
    // updated before this sample's size is judged.
    if ((pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && pProps->pMediaType)
    {
        VideoGeometry g;
        if (GeometryFromMediaType(*pProps->pMediaType, &g))
            m_Geometry = g;
    }
    const bool bHasTime = (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    // The frameSize test keeps an empty geometry from making any sample count as whole.
    const bool bWholeFrame = pData && m_Geometry.frameSize &&
                             static_cast<size_t>(pSample->GetActualDataLength()) >= m_Geometry.frameSize;
    if (bWholeFrame && !m_Dark.empty())
    {
        // Compared for each frame, not once, because the geometry can change while streaming.
        if (m_Dark.size() != m_Geometry.frameSize)
        {
            m_bDarkMismatch = true;
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // In place: the sample is ours until it goes on, and nothing else reads it.
        qx::tool::SubtractSaturating(pData, m_Dark.data(), m_Dark.size());
    }
    const bool bAfterFlush = m_bFlushed.exchange(false);
    if (bWholeFrame)
    {
        // The last value is zero-based: m_nFrames grows only after Deliver, so the first frame
        // carries 0.
        FrameView frame{&m_Geometry, pData, pProps->tStart, bHasTime, m_nFrames.load()};
        frame.bDiscontinuity = (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
        frame.bAfterFlush = bAfterFlush;
        for (IFrameObserver *pObserver : m_Observers)
        {
            HRESULT hr = pObserver->OnFrame(frame);
            // A failing observer ends the call before Deliver: the frame neither goes downstream
            // nor is counted.
            if (FAILED(hr))
                return hr;
        }
        m_pCurrent = pData;
        m_tCurrent = pProps->tStart;
        m_nCurrentThread = GetCurrentThreadId();
    }
    HRESULT hr = Output()->Deliver(pSample);
    // The pointer is good only while the sample is being delivered; afterwards its buffer may be
    // reused.
    m_pCurrent = nullptr;
    ++m_nFrames;
    if (bHasTime)
        m_tLast = pProps->tStart;
    return hr;
}

HRESULT CInputTap::CheckInputType(const CMediaType &mt)
{
    // Recorded before any test, so that refused types are listed too.
    NoteOffered(mt);
    VideoGeometry g;
    if (!GeometryFromMediaType(mt, &g))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Without a target (the filter alone is being tried) the tool's own layouts decide.
    if (m_pTarget && m_pTarget->QueryAccept(&mt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CInputTap::SetInputType(const CMediaType &mt)
{
    return GeometryFromMediaType(mt, &m_Geometry) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CInputTap::ReceiveSample(IMediaSample *pSample)
{
    if (m_bEnded)
        return S_FALSE;
    const HRESULT hr = PassFrame(pSample);
    // With a limit of 3, the third frame is delivered, the count becomes 3 and the end of stream
    // follows within the same call.
    if (hr == S_OK && m_nLimit && m_nFrames.load() >= m_nLimit)
    {
        m_bEnded = true;
        Output()->DeliverEndOfStream();
        return S_FALSE;
    }
    return hr;
}

HRESULT CInputTap::EndOfStreamReceived()
{
    // The end already went downstream at the limit, and must not go twice.
    if (m_bEnded)
        return S_FALSE;
    return Output()->DeliverEndOfStream();
}
