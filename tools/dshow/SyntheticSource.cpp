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
    : CPushSource("Built-in clip", CLSID_QXToolSyntheticSource, L"Output", Pushing::WhileActive, phr)
    , m_Clip(clip)
    , m_Scene(clip.width, clip.height, clip.gray, clip.noiseTenths, clip.seed)
{
    HRESULT hr =
        MakeVideoType(clip.width, clip.height, clip.gray, clip.rate.AverageFrameTime(), &m_mtOffered);
    if (FAILED(hr) && phr)
        *phr = hr;
}

CSyntheticSource::~CSyntheticSource()
{
    StopStreaming();
}

long CSyntheticSource::BufferCount() const
{
    return static_cast<long>(FramesAhead(m_Scene.FrameSize())) + 1;
}

HRESULT CSyntheticSource::OnBuffersAgreed(const ALLOCATOR_PROPERTIES &actual)
{
    // Never hold every buffer: one is kept for the frame being delivered.
    m_nAhead = std::max<size_t>(
        1, std::min<size_t>(FramesAhead(m_Scene.FrameSize()), static_cast<size_t>(actual.cBuffers) - 1));
    return S_OK;
}

void CSyntheticSource::OnStreamStart()
{
    std::lock_guard<std::mutex> lock(m_lockQuality);
    m_InputQuality = qx::tool::CPsnrMeter();
}

// The push thread. It takes no lock of the filter: a state change holds the
// filter lock while it waits for this thread to end.
void CSyntheticSource::PushFrames()
{
    const ClipOptions &clip = m_Clip;
    const qx::tool::CSyntheticScene &scene = m_Scene;
    const size_t cbFrame = scene.FrameSize();
    const uint64_t bytesMeasured =
        static_cast<uint64_t>(scene.RowBytes()) * static_cast<uint64_t>(scene.Height());
    Output()->DeliverNewSegment(0, clip.rate.FrameStart(clip.length), 1.0);

    qx::tool::CRenderAhead ahead(
        qx::tool::CRenderAhead::DefaultWorkers(),
        [&scene](uint64_t index, uint8_t *pFrame) { return scene.RenderNoisy(index, pFrame); });
    HRESULT hr = S_OK;
    uint64_t queued = 0;
    for (uint64_t i = 0; i < clip.length && !StopRequested(); ++i)
    {
        // The next frames go to the workers in buffers of their own.
        while (queued < clip.length && ahead.Queued() < m_nAhead && !StopRequested() && SUCCEEDED(hr))
        {
            IMediaSample *pSample = nullptr;
            BYTE *pData = nullptr;
            hr = GetFrameBuffer(cbFrame, &pSample, &pData);
            if (FAILED(hr))
                break; // decommitted: the filter is stopping
            ahead.Push(queued++, pData, pSample);
        }
        if (FAILED(hr) || StopRequested())
            break;
        void *pTag = nullptr;
        uint64_t squared = 0;
        if (!ahead.TakeOldest(&pTag, &squared))
            break;
        IMediaSample *pSample = static_cast<IMediaSample *>(pTag);
        StampFrame(pSample, static_cast<LONGLONG>(i), clip.rate.FrameStart(i), clip.rate.FrameStart(i + 1),
                   cbFrame);
        hr = Output()->Deliver(pSample);
        pSample->Release();
        if (hr != S_OK)
            break; // S_FALSE: downstream wants no more; an error: it failed
        std::lock_guard<std::mutex> lock(m_lockQuality);
        m_InputQuality.AddSquaredError(squared, bytesMeasured);
    }
    // Frames still in the making are waited for before their buffers go back.
    for (void *pTag : ahead.Cancel())
        static_cast<IMediaSample *>(pTag)->Release();
    if (!StopRequested())
        EndStream(hr);
}

qx::tool::CPsnrMeter CSyntheticSource::InputQuality() const
{
    std::lock_guard<std::mutex> lock(m_lockQuality);
    return m_InputQuality;
}
