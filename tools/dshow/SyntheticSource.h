// The built-in source filter: pushes the frames of a CSyntheticScene on a
// thread of its own, time-stamped at the clip's frame rate, then ends the
// stream. One output pin, "Output", offering one type: RGB24 or gray RGB8.
// Worker threads make the next few frames in the pin's own buffers while the
// streaming thread delivers the oldest; the source measures the noise it
// adds (the input's PSNR against the clean scene) as it makes it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "BaseClasses.h"
#include "ClipOptions.h"
#include "Psnr.h"
#include "SyntheticScene.h"

class CSyntheticSource;

class CSyntheticStream : public CBaseOutputPin
{
  public:
    CSyntheticStream(CSyntheticSource *pSource, CCritSec *pLock, HRESULT *phr);
    ~CSyntheticStream() override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // Pausing from stopped starts the streaming thread; stopping ends it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IQualityControl: the clip is made as fast as it is taken, so there is
    // nothing to adjust.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

  private:
    void StreamFrames();

    CSyntheticSource *m_pSource;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    size_t m_nAhead = 1; // frames in the making, within the buffers the allocator gave
};

class CSyntheticSource : public CBaseFilter
{
  public:
    CSyntheticSource(const ClipOptions &clip, HRESULT *phr);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_Stream : nullptr; }

    const ClipOptions &Clip() const { return m_Clip; }
    const qx::tool::CSyntheticScene &Scene() const { return m_Scene; }
    const CMediaType &OfferedType() const { return m_mtOffered; }
    // Frames delivered downstream since streaming last started.
    uint64_t FramesSent() const { return m_nSent.load(); }
    // The frames delivered since streaming last started against the clean scene.
    qx::tool::CPsnrMeter InputQuality() const;

  private:
    friend class CSyntheticStream;

    CCritSec m_csFilter;
    ClipOptions m_Clip;
    qx::tool::CSyntheticScene m_Scene;
    CMediaType m_mtOffered;
    std::atomic<uint64_t> m_nSent{0};
    mutable std::mutex m_lockQuality; // written on the streaming thread, read on others
    qx::tool::CPsnrMeter m_InputQuality;
    CSyntheticStream m_Stream;
};
