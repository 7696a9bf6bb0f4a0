// The built-in source filter: pushes the frames of a CSyntheticScene on a
// thread of its own, time-stamped at the clip's frame rate, then ends the
// stream. One output pin, "Output", offering one type: RGB24 or gray RGB8.
// Worker threads make the next few frames in the pin's own buffers while the
// push thread delivers the oldest; the source measures the noise it adds
// (the input's PSNR against the clean scene) as it makes it.
#pragma once

#include <atomic>
#include <mutex>

#include "ClipOptions.h"
#include "Psnr.h"
#include "PushSource.h"
#include "SyntheticScene.h"

class CSyntheticSource : public CPushSource
{
  public:
    CSyntheticSource(const ClipOptions &clip, HRESULT *phr);
    ~CSyntheticSource() override;

    const qx::tool::CSyntheticScene &Scene() const { return m_Scene; }
    // The frames delivered since streaming last started against the clean scene.
    qx::tool::CPsnrMeter InputQuality() const;

  private:
    // The frames in the making, and one more for the frame downstream.
    long BufferCount() const override;
    long BufferSize() const override { return static_cast<long>(m_Scene.FrameSize()); }
    HRESULT OnBuffersAgreed(const ALLOCATOR_PROPERTIES &actual) override;
    void OnStreamStart() override;
    void PushFrames() override;

    ClipOptions m_Clip;
    qx::tool::CSyntheticScene m_Scene;
    size_t m_nAhead = 1;              // frames in the making, within the buffers the allocator gave
    mutable std::mutex m_lockQuality; // written on the push thread, read on others
    qx::tool::CPsnrMeter m_InputQuality;
};
