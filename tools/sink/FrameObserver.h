// What the tool's tap and sink filters hand each frame to: the AVI writer,
// the snapshots and the quality measure.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>

#include "VideoFormat.h"

struct FrameView
{
    const VideoGeometry *pGeometry = nullptr;
    const uint8_t *pData = nullptr; // pGeometry->frameSize bytes
    REFERENCE_TIME tStart = 0;
    bool bHasTime = false;
    uint64_t index = 0; // frames seen before this one at the same point of the graph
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
