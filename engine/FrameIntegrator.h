// The frame integrator: the settings record, its apply and read operations,
// the accumulator and the frame ring, and the per-frame integration in batch
// and sliding-window mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "AddAttributes.h"
#include "BandPool.h"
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

// How a frame step is split over threads: bands of whole rows, each of at
// least minBandBytes, on at most maxThreads threads (the streaming thread
// included). Frames smaller than two bands stay on the streaming thread.
struct StepThreading
{
    size_t maxThreads = 0; // 0: the cores, at most kDefaultMaxStepThreads
    size_t minBandBytes = 1024 * 1024;
    // From this frame size on, the sliding step writes its output past the
    // cache, which such frames only pass through on their way to memory.
    size_t minStreamedFrameBytes = 8 * 1024 * 1024;
    // False: the step runs into the accumulator, which is then copied into
    // the output (the baseline the benchmarks compare with).
    bool directOutput = true;
};
constexpr size_t kDefaultMaxStepThreads = 6;

// The step of the frame in Receive that waits for its output buffer: the
// delivery's Transform runs it straight into the output sample; if the frame
// never reaches Transform, or anything else needs the integration state
// first, it runs into the accumulator alone.
struct DeferredStep
{
    enum Kind
    {
        None,
        Slide,      // the steady state of the sliding window
        Accumulate, // the frame that completes a batch
    };
    Kind kind = None;
    const uint8_t *pSrc = nullptr;
    uint8_t *pSlot = nullptr; // Slide: the buffer of the frame leaving the window
    int32_t nRemoveWeight = 0;
    int32_t nAddWeight = 0;
    int32_t nDivisor = 1;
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

    // The bands and threads are planned at the next start of streaming; the
    // output choices apply from the next frame.
    void SetStepThreading(const StepThreading &threading);
    // Worker threads of the frame step alive now, beside the streaming thread.
    size_t StepWorkerCount() const { return m_BandPool.WorkerCount(); }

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

    // The frame step (callers hold m_csFrameData), split into the bands of
    // the plan made at the start of streaming.
    void PlanBands();
    void RunStep(const DeferredStep &step, uint8_t *pOut);
    void RunAccumulate(const uint8_t *pSrc, int32_t weight, int32_t divisor);
    // Runs a deferred step into the accumulator alone, if one is waiting.
    void CompleteDeferredStep();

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
    DeferredStep m_Deferred;
    StepThreading m_Threading;
    size_t m_nBands = 1;
    size_t m_cbBand = 0;       // whole rows; the last band takes the rest
    size_t m_nStepWorkers = 0; // beside the streaming thread
    // Only the thread that holds m_csFrameData runs a step or stops the pool.
    CBandPool m_BandPool;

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
