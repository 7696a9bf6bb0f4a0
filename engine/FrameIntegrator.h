// The frame integrator: the settings record, its apply and read operations,
// the accumulator and the frame ring, and the per-frame integration in batch
// and sliding-window mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "AddAttributes.h"
#include "HResult.h"
#include "IntegratorHost.h"
#include "PixelKernels.h"
#include "RecursiveLock.h"

namespace qx
{

struct FrameNode
{
    uint8_t *pFrame = nullptr; // one frame, owned by the node
    int32_t nFactorIndex = 0;  // the nFactors slot of the frame held in pFrame
    FrameNode *pNext = nullptr;
};

class CFrameIntegrator
{
  public:
    explicit CFrameIntegrator(IIntegratorHost &host);
    ~CFrameIntegrator();

    CFrameIntegrator(const CFrameIntegrator &) = delete;
    CFrameIntegrator &operator=(const CFrameIntegrator &) = delete;

    // False when memory ran out for the locks: the integrator must not be
    // used, and whoever made it fails its creation.
    bool LocksReady() const { return m_csIntegrator.Ready() && m_csFrameData.Ready() && m_csApply.Ready(); }

    // The apply operation: clamps or ignores out-of-range values, re-arms the
    // integrator while streaming; always kS_OK.
    HResult SetAddAttributes(const _ADDATTRIBUTES &requested);
    // The read operation, synchronised with the frame in progress.
    HResult GetAddAttributes(_ADDATTRIBUTES *pAttributes);
    // The record as it stands, without waiting for a frame in progress.
    _ADDATTRIBUTES ReadAddAttributesDirect() const;
    // Writes the record straight in, before anything can stream (construction).
    void InitAddAttributes(const _ADDATTRIBUTES &record);

    // Start of streaming: allocates the accumulator of `frameSize` bytes when
    // the input is connected and, in sliding-window mode, the ring.
    HResult StartIntegration(bool inputConnected, size_t frameSize);
    // End of streaming: releases the accumulator and the ring.
    void StopIntegration();

    // One input frame of cbIn bytes. Returns the delivery's result when an
    // output frame is due, kS_OK when the frame was absorbed or dropped, and
    // kVFW_E_WRONG_STATE between streams (no integration buffers exist).
    HResult Receive(void *pInputSample, const uint8_t *pIn, size_t cbIn);
    // Fills one output frame; called by the delivery step. *pcbFilled (when
    // given) receives the bytes written, one frame.
    HResult Transform(const uint8_t *pIn, size_t cbIn, uint8_t *pOut, size_t cbOut,
                      size_t *pcbFilled = nullptr);

  protected:
    // Ring operations (callers hold m_csFrameData).
    HResult AllocateRing(size_t frameSize);
    void FreeRing();
    void AppendNode(FrameNode *pNode);
    FrameNode *RemoveLastNode();
    void RotateRing();

    // Frame size from the host's geometry, or of the accumulator while streaming.
    size_t CurrentFrameSize() const;
    // Step 1 of the apply and read operations.
    void WaitForFrameInProgress();
    bool OnReceiveThread() const;
    int32_t Divisor() const;
    void SelectKernels();

    IIntegratorHost &m_Host;

    _ADDATTRIBUTES m_AddAttributes{};
    uint32_t m_nBatchCount = 0;
    uint8_t *m_pAccumulator = nullptr;
    size_t m_cbFrame = 0;     // bytes of the accumulator, one frame
    size_t m_cbRingFrame = 0; // bytes of each ring buffer
    int32_t m_bRingFull = 0;
    int32_t m_bClearPending = 0;
    int32_t m_bRestartWindow = 0;
    FrameNode *m_pRingHead = nullptr;
    FrameNode *m_pRingTail = nullptr;
    FrameNode *m_pFillNode = nullptr;
    PixelKernels m_Kernels;

    // Held by Receive for a whole frame, the delivery downstream included.
    // The settings operations pass through it to begin after a frame in progress.
    CRecursiveLock m_csIntegrator;
    // Guards the record, the flags, the accumulator and the ring: held for the
    // integration work of a frame and the output fill, never across a
    // downstream delivery or a buffer wait, so any thread may wait for it.
    mutable CRecursiveLock m_csFrameData;
    // Serialises the settings changes against each other and against the
    // start and end of streaming.
    CRecursiveLock m_csApply;
    // The thread inside Receive, if any: it must not wait for itself.
    std::atomic<std::thread::id> m_ReceiveThread{};
};

} // namespace qx
