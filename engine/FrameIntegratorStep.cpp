// The frame step on bands of rows: run on the streaming thread alone for small
// frames, split over the band pool for large ones. Every band is a run of whole
// rows and the byte rule treats each byte alone, so the split never changes a
// byte of the result.
#include <algorithm>
#include <thread>

#include "FrameIntegrator.h"

namespace qx
{

namespace
{

using Lock = std::unique_lock<CRecursiveLock>;

constexpr size_t kBandsPerThread = 4;

// What each band of one step needs; bands differ only in their offset.
struct BandJob
{
    const PixelKernels *kernels;
    DeferredStep::Kind kind;
    uint8_t *acc;
    uint8_t *slot;
    const uint8_t *src;
    uint8_t *out; // null: the step updates the accumulator only
    bool streamOut;
    int32_t removeWeight;
    int32_t addWeight;
    int32_t divisor;
    size_t cbFrame;
    size_t cbBand;
};

void RunBand(void *context, size_t band)
{
    const BandJob &j = *static_cast<const BandJob *>(context);
    const size_t begin = band * j.cbBand;
    if (begin >= j.cbFrame)
        return;
    const size_t n = std::min(j.cbBand, j.cbFrame - begin);
    uint8_t *acc = j.acc + begin;
    const uint8_t *src = j.src + begin;
    if (j.kind == DeferredStep::Slide)
    {
        uint8_t *slot = j.slot + begin;
        if (j.out)
            (j.streamOut ? j.kernels->slideToStream : j.kernels->slideTo)(
                acc, slot, src, j.out + begin, n, j.removeWeight, j.addWeight, j.divisor);
        else
            j.kernels->slide(acc, slot, src, n, j.removeWeight, j.addWeight, j.divisor);
        return;
    }
    if (j.out)
        j.kernels->accumulateTo(j.out + begin, acc, src, n, j.addWeight, j.divisor);
    else
        j.kernels->accumulate(acc, src, n, j.addWeight, j.divisor);
}

size_t StepThreadsHere(const StepThreading &t)
{
    size_t threads = t.maxThreads;
    if (threads == 0)
    {
        const unsigned cores = std::thread::hardware_concurrency();
        threads = std::min<size_t>(cores == 0 ? 1 : cores, kDefaultMaxStepThreads);
    }
    return std::min(threads, CBandPool::kMaxWorkers + 1);
}

} // namespace

void CFrameIntegrator::SetStepThreading(const StepThreading &threading)
{
    Lock data(m_csFrameData);
    m_Threading = threading;
}

void CFrameIntegrator::PlanBands()
{
    m_nBands = 1;
    m_cbBand = m_cbFrame;
    m_nStepWorkers = 0;
    const FrameGeometry g = m_Host.GetIntegratorGeometry();
    const size_t rows = g.nHeight < 0 ? static_cast<size_t>(-static_cast<int64_t>(g.nHeight))
                                      : static_cast<size_t>(g.nHeight);
    // Rows are only told apart when the geometry describes this frame.
    if (m_cbFrame == 0 || rows < 2 || m_cbFrame % rows != 0)
        return;
    const size_t cbRow = m_cbFrame / rows;
    const size_t minBand = std::max<size_t>(m_Threading.minBandBytes, 1);
    const size_t threads = std::min({StepThreadsHere(m_Threading), m_cbFrame / minBand, rows});
    if (threads < 2)
        return;
    // A few bands a thread, so that the threads that run share the work of
    // one that the machine keeps waiting.
    const size_t bands = std::min(threads * kBandsPerThread, rows);
    const size_t rowsPerBand = (rows + bands - 1) / bands;
    m_cbBand = rowsPerBand * cbRow;
    m_nBands = (rows + rowsPerBand - 1) / rowsPerBand;
    m_nStepWorkers = threads - 1;
}

void CFrameIntegrator::RunStep(const DeferredStep &step, uint8_t *pOut)
{
    BandJob job{&m_Kernels,
                step.kind,
                m_pAccumulator,
                step.pSlot,
                step.pSrc,
                pOut,
                m_cbFrame >= m_Threading.minStreamedFrameBytes,
                step.nRemoveWeight,
                step.nAddWeight,
                step.nDivisor,
                m_cbFrame,
                m_cbBand};
    m_BandPool.Run(m_nBands, m_nStepWorkers, RunBand, &job);
}

void CFrameIntegrator::RunAccumulate(const uint8_t *pSrc, int32_t weight, int32_t divisor)
{
    DeferredStep step;
    step.kind = DeferredStep::Accumulate;
    step.pSrc = pSrc;
    step.nAddWeight = weight;
    step.nDivisor = divisor;
    RunStep(step, nullptr);
}

void CFrameIntegrator::CompleteDeferredStep()
{
    if (m_Deferred.kind == DeferredStep::None)
        return;
    const DeferredStep step = m_Deferred;
    m_Deferred = DeferredStep();
    RunStep(step, nullptr);
}

} // namespace qx
