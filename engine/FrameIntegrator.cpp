#include "FrameIntegrator.h"

#include <chrono>
#include <cstring>

#include "FrameMemory.h"

namespace qx
{

namespace
{

// A ring switch first turns sliding-window mode off; these pauses let a frame
// that began meanwhile run its course. Safety itself comes from m_csFrameData.
constexpr auto kModeOffPause = std::chrono::milliseconds(100);
constexpr auto kFrameCountPause = std::chrono::milliseconds(50);

using Lock = std::unique_lock<CRecursiveLock>;

} // namespace

CFrameIntegrator::CFrameIntegrator(IIntegratorHost &host)
    : m_Host(host)
    , m_Kernels(SelectPixelKernels())
{
}

CFrameIntegrator::~CFrameIntegrator()
{
    m_BandPool.Stop();
    FreeRing();
    FreeFrameBuffer(m_pAccumulator);
}

void CFrameIntegrator::InitAddAttributes(const _ADDATTRIBUTES &record)
{
    Lock data(m_csFrameData);
    m_AddAttributes = record;
}

_ADDATTRIBUTES CFrameIntegrator::ReadAddAttributesDirect() const
{
    Lock data(m_csFrameData);
    return m_AddAttributes;
}

bool CFrameIntegrator::OnReceiveThread() const
{
    return m_ReceiveThread.load() == std::this_thread::get_id();
}

void CFrameIntegrator::WaitForFrameInProgress()
{
    // A sample callback on the streaming thread must neither wait for itself
    // nor ask the graph manager (which can stall or deadlock there).
    if (OnReceiveThread())
        return;
    // A paused graph may hold the streaming thread in a downstream delivery,
    // inside m_csIntegrator, until it runs: do not wait for it then.
    if (m_Host.GetIntegratorGraphState() == kGraphPaused)
        return;
    Lock integrating(m_csIntegrator);
}

size_t CFrameIntegrator::CurrentFrameSize() const
{
    if (m_pAccumulator)
        return m_cbFrame;
    const FrameGeometry g = m_Host.GetIntegratorGeometry();
    return FrameSize(g.nWidth, g.nHeight, g.nBitCount);
}

int32_t CFrameIntegrator::Divisor() const
{
    const int32_t n = m_AddAttributes.nFrames;
    return (m_AddAttributes.bAverage && n > 1) ? n : 1;
}

void CFrameIntegrator::SelectKernels()
{
    m_Kernels = SelectPixelKernels();
}

HResult CFrameIntegrator::SetAddAttributes(const _ADDATTRIBUTES &r)
{
    WaitForFrameInProgress();
    // Not held by the streaming thread across a delivery, so a sample callback
    // that changes settings waits at most for another caller's pauses.
    Lock applying(m_csApply);

    const IntegratorFilterState state = m_Host.GetIntegratorFilterState();
    Lock data(m_csFrameData);
    // A frame that waits for its output buffer is integrated with the
    // settings it came under.
    CompleteDeferredStep();
    _ADDATTRIBUTES &a = m_AddAttributes;
    const size_t frameSize = CurrentFrameSize();

    a.bEnable = r.bEnable;
    if (r.bAverage != a.bAverage)
        m_bRestartWindow = 1;
    a.bAverage = r.bAverage;

    const int32_t framesAfter = IsValidFrameCount(r.nFrames) ? r.nFrames : a.nFrames;
    a.nCurFrame = ClampInt(r.nCurFrame, 0, framesAfter - 1);

    if (state == IntegratorFilterState::Stopped)
    {
        // The ring is built when streaming starts.
        a.bPreserveFrameRate = r.bPreserveFrameRate;
    }
    else
    {
        if (r.bPreserveFrameRate && !a.bPreserveFrameRate)
        {
            if (Succeeded(AllocateRing(frameSize)))
            {
                m_bRingFull = 0;
                m_bClearPending = 1;
                a.bPreserveFrameRate = 1;
            }
        }
        else if (!r.bPreserveFrameRate && a.bPreserveFrameRate)
        {
            m_bClearPending = 1;
            m_bRingFull = 0;
            a.bPreserveFrameRate = 0;
            data.unlock();
            std::this_thread::sleep_for(kModeOffPause);
            data.lock();
            CompleteDeferredStep();
            FreeRing();
        }
        if (a.bPreserveFrameRate && IsValidFrameCount(r.nFrames) && r.nFrames != a.nFrames)
        {
            m_bRingFull = 0;
            a.bPreserveFrameRate = 0;
            data.unlock();
            std::this_thread::sleep_for(kFrameCountPause);
            data.lock();
            CompleteDeferredStep();
            a.nFrames = r.nFrames;
            FreeRing();
            const HResult hr = AllocateRing(frameSize);
            m_bClearPending = 1;
            if (Succeeded(hr))
                a.bPreserveFrameRate = 1;
        }
    }

    if (IsValidFrameCount(r.nFrames))
        a.nFrames = r.nFrames;
    for (int i = 0; i < kFactorSlots; ++i)
        a.nFactors[i] = ClampInt(r.nFactors[i], kMinFactor, kMaxFactor);

    SelectKernels();
    return kS_OK;
}

HResult CFrameIntegrator::GetAddAttributes(_ADDATTRIBUTES *pAttributes)
{
    if (!pAttributes)
        return kE_POINTER;
    WaitForFrameInProgress();
    Lock data(m_csFrameData);
    std::memcpy(pAttributes, &m_AddAttributes, sizeof(_ADDATTRIBUTES));
    return kS_OK;
}

HResult CFrameIntegrator::StartIntegration(bool inputConnected, size_t frameSize)
{
    Lock applying(m_csApply);
    Lock data(m_csFrameData);
    m_Deferred = DeferredStep();
    if (inputConnected)
    {
        FreeFrameBuffer(m_pAccumulator);
        m_pAccumulator = nullptr;
        m_cbFrame = 0;
        uint8_t *accumulator = AllocateFrameBuffer(frameSize);
        if (!accumulator)
            return kE_OUTOFMEMORY;
        m_pAccumulator = accumulator;
        m_cbFrame = frameSize;
        if (m_AddAttributes.bPreserveFrameRate && Failed(AllocateRing(frameSize)))
        {
            FreeFrameBuffer(m_pAccumulator);
            m_pAccumulator = nullptr;
            m_cbFrame = 0;
            return kE_OUTOFMEMORY;
        }
    }
    m_nBatchCount = 0;
    m_bRingFull = 0;
    m_bClearPending = 1;
    SelectKernels();
    PlanBands();
    return kS_OK;
}

void CFrameIntegrator::StopIntegration()
{
    Lock applying(m_csApply);
    Lock data(m_csFrameData);
    m_BandPool.Stop();
    m_Deferred = DeferredStep();
    FreeFrameBuffer(m_pAccumulator);
    m_pAccumulator = nullptr;
    m_cbFrame = 0;
    m_nBands = 1;
    m_cbBand = 0;
    m_nStepWorkers = 0;
    FreeRing();
}

} // namespace qx
