// The built-in source filter: pushes the frames of a CSyntheticScene on a
// thread of its own, time-stamped at the clip's frame rate, then ends the
// stream. One output pin, "Output", offering one type: RGB24 or gray RGB8.
#pragma once

#include <atomic>
#include <thread>

#include "BaseClasses.h"
#include "Options.h"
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

private:
    friend class CSyntheticStream;

    CCritSec m_csFilter;
    ClipOptions m_Clip;
    qx::tool::CSyntheticScene m_Scene;
    CMediaType m_mtOffered;
    std::atomic<uint64_t> m_nSent{0};
    CSyntheticStream m_Stream;
};
