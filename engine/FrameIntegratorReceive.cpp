#include <cstring>

#include "FrameIntegrator.h"

namespace qx
{

namespace
{

using Lock = std::unique_lock<CRecursiveLock>;

// Marks the calling thread as the one inside Receive for the settings operations.
class ReceiveThreadMark
{
  public:
    explicit ReceiveThreadMark(std::atomic<std::thread::id> &slot)
        : m_slot(slot)
    {
        m_slot.store(std::this_thread::get_id());
    }
    ~ReceiveThreadMark() { m_slot.store(std::thread::id()); }

  private:
    std::atomic<std::thread::id> &m_slot;
};

int32_t FactorOf(const _ADDATTRIBUTES &a, int32_t slot)
{
    return (slot >= 0 && slot < kFactorSlots) ? a.nFactors[slot] : 0;
}

} // namespace

HResult CFrameIntegrator::Receive(void *pInputSample, const uint8_t *pIn, size_t cbIn)
{
    // Held for the whole frame, delivery included, so that the settings
    // operations begin after it.
    Lock integrating(m_csIntegrator);
    ReceiveThreadMark mark(m_ReceiveThread);

    {
        Lock data(m_csFrameData);
        const _ADDATTRIBUTES &a = m_AddAttributes;
        const int32_t frames = a.nFrames;
        const size_t n = m_cbFrame;

        // Outside a stream there is no frame to make: never deliver an empty one.
        if (!m_pAccumulator || n == 0)
            return kVFW_E_WRONG_STATE;
        // Never read past a sample that is shorter than a frame: drop it
        // without touching the integration state.
        if (!pIn || cbIn < n)
        {
            data.unlock();
            m_Host.OnIntegratorFrameDropped();
            return kS_OK;
        }

        const bool passThrough = !a.bEnable || frames < 2;
        const bool sliding = a.bPreserveFrameRate && m_pRingHead && m_cbRingFrame >= n;
        if (passThrough)
        {
            // The frame is delivered unchanged.
        }
        else if (sliding)
        {
            if (m_bRestartWindow)
            {
                m_bRingFull = 0;
                m_pFillNode = m_pRingHead;
                m_bClearPending = 1;
                m_bRestartWindow = 0;
            }
            if (m_bRingFull)
            {
                // Remove the oldest frame, store the new one in its buffer and add
                // it; the buffer then moves to the tail with its factor slot.
                // The step itself waits for the output buffer (Transform).
                FrameNode *oldest = m_pRingHead;
                const int32_t factor = FactorOf(a, oldest->nFactorIndex);
                m_Deferred.kind = DeferredStep::Slide;
                m_Deferred.pSrc = pIn;
                m_Deferred.pSlot = oldest->pFrame;
                m_Deferred.nRemoveWeight = -factor;
                m_Deferred.nAddWeight = factor;
                m_Deferred.nDivisor = Divisor();
                RotateRing();
            }
            else
            {
                if (m_bClearPending)
                {
                    std::memset(m_pAccumulator, 0, n);
                    m_bClearPending = 0;
                }
                if (!m_pFillNode)
                    m_pFillNode = m_pRingHead;
                std::memcpy(m_pFillNode->pFrame, pIn, n);
                RunAccumulate(m_pFillNode->pFrame, FactorOf(a, m_pFillNode->nFactorIndex), Divisor());
                m_pFillNode = m_pFillNode->pNext;
                if (!m_pFillNode)
                    m_bRingFull = 1;
            }
        }
        else
        {
            if (m_bClearPending)
            {
                std::memset(m_pAccumulator, 0, n);
                m_bClearPending = 0;
                m_nBatchCount = 0;
            }
            const int32_t weight = FactorOf(a, static_cast<int32_t>(m_nBatchCount));
            ++m_nBatchCount;
            if (m_nBatchCount < static_cast<uint32_t>(frames))
            {
                RunAccumulate(pIn, weight, Divisor());
                return kS_OK;
            }
            // The last frame of the batch waits for the output buffer (Transform).
            m_Deferred.kind = DeferredStep::Accumulate;
            m_Deferred.pSrc = pIn;
            m_Deferred.nAddWeight = weight;
            m_Deferred.nDivisor = Divisor();
            m_nBatchCount = 0;
            // The next batch starts from an empty sum even when this one never
            // reaches Transform (no buffer, a short one, a failed delivery).
            m_bClearPending = 1;
        }
    }

    // The delivery may wait for a buffer or for the downstream filter without
    // holding m_csFrameData. A step that did not reach an output buffer is
    // still integrated, so the state advances whatever the delivery did.
    const HResult hr = m_Host.DeliverIntegratedFrame(pInputSample);
    Lock data(m_csFrameData);
    CompleteDeferredStep();
    return hr;
}

HResult CFrameIntegrator::Transform(const uint8_t *pIn, size_t cbIn, uint8_t *pOut, size_t cbOut,
                                    size_t *pcbFilled)
{
    if (pcbFilled)
        *pcbFilled = 0;
    Lock data(m_csFrameData);
    const _ADDATTRIBUTES &a = m_AddAttributes;
    const size_t n = m_cbFrame;
    if (!m_pAccumulator || n == 0)
        return kVFW_E_WRONG_STATE;
    if (!pOut || cbOut < n)
        return kVFW_E_BUFFER_OVERFLOW;

    const bool passThrough = !a.bEnable || (a.bPreserveFrameRate && !m_bRingFull) || a.nFrames < 2;
    if (m_Deferred.kind != DeferredStep::None && !passThrough && m_Threading.directOutput)
    {
        // The new sum goes straight into the output; a finished batch leaves
        // the accumulator to be cleared when the next one starts.
        const DeferredStep step = m_Deferred;
        m_Deferred = DeferredStep();
        RunStep(step, pOut);
        if (pcbFilled)
            *pcbFilled = n;
        return kS_OK;
    }
    CompleteDeferredStep();
    if (passThrough)
    {
        if (!pIn || cbIn < n)
            return kVFW_E_BUFFER_OVERFLOW;
        std::memcpy(pOut, pIn, n);
    }
    else
    {
        std::memcpy(pOut, m_pAccumulator, n);
    }
    // In batch mode the next batch starts from an empty sum.
    if (a.bEnable && !a.bPreserveFrameRate)
        std::memset(m_pAccumulator, 0, n);
    if (pcbFilled)
        *pcbFilled = n;
    return kS_OK;
}

} // namespace qx
