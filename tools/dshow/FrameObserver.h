// What the tool's tap and sink filters hand each frame to: the AVI writer,
// the snapshots and the quality measure.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <memory>

#include "VideoFormat.h"

// A frame's bytes held past the call that showed them: the sample stays out
// of its allocator until the last holder lets go.
using KeptFrame = std::shared_ptr<const uint8_t>;

// Keeps the sample behind a frame for every observer that asks, with one
// reference for them all.
class CFrameKeeper
{
  public:
    CFrameKeeper(IMediaSample *pSample, const uint8_t *pData)
        : m_pSample(pSample)
        , m_pData(pData)
    {
    }
    KeptFrame Get()
    {
        if (!m_Kept)
        {
            IMediaSample *pSample = m_pSample;
            pSample->AddRef();
            m_Kept = KeptFrame(m_pData, [pSample](const uint8_t *) { pSample->Release(); });
        }
        return m_Kept;
    }

  private:
    IMediaSample *m_pSample;
    const uint8_t *m_pData;
    KeptFrame m_Kept;
};

struct FrameView
{
    const VideoGeometry *pGeometry = nullptr;
    const uint8_t *pData = nullptr; // pGeometry->frameSize bytes
    REFERENCE_TIME tStart = 0;
    bool bHasTime = false;
    uint64_t index = 0; // frames seen before this one at the same point of the graph
    // Where the frame can be kept past the call; null where it cannot.
    CFrameKeeper *pKeeper = nullptr;
    bool bDiscontinuity = false; // the source marked a break before this frame
    bool bAfterFlush = false;    // the first frame since the stream was flushed
};

class IFrameObserver
{
  public:
    // Called on the streaming thread. A failure stops the stream; the
    // observer keeps the reason for the final message.
    virtual HRESULT OnFrame(const FrameView &frame) = 0;

  protected:
    ~IFrameObserver() = default;
};
