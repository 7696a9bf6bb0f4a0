// The tool's renderer: one input pin, "In", taking RGB24 or RGB8 frames,
// which it hands to its observers (AVI writer, snapshots, quality measure).
// It runs free of the clock unless it was given one: then each frame waits
// for its presentation time. The end of the stream, or a failure, sets the
// event the tool waits on.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "BaseClasses.h"
#include "FrameObserver.h"
#include "VideoFormat.h"

class CWriterSink;

class CWriterInputPin : public CBaseInputPin
{
  public:
    CWriterInputPin(CWriterSink *pSink, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;

    // The allocator in use, when it is the one this pin handed out.
    IMemAllocator *OwnAllocator() const
    {
        return m_pAllocator && m_pAllocator == m_pOwn ? m_pAllocator : nullptr;
    }

  private:
    CWriterSink *m_pSink;
    IMemAllocator *m_pOwn = nullptr; // for comparison only, no reference
};

class CWriterSink
    : public CBaseFilter
    , public IAMFilterMiscFlags
{
  public:
    explicit CWriterSink(HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_Input : nullptr; }

    // IMediaFilter: Stop and Pause release a frame waiting to be shown.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IAMFilterMiscFlags: the graph counts this filter as a renderer.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // Not owned; called on the streaming thread. An observer that keeps
    // frames past its call (FrameView::pKeeper) says so: the writer's
    // allocator then has buffers for the frames it keeps.
    void AddObserver(IFrameObserver *pObserver, bool bKeepsFrames = false)
    {
        m_Observers.push_back(pObserver);
        m_bKeepFrames = m_bKeepFrames || bKeepsFrames;
    }

    // Frames kept at most, in this many bytes (and at least two frames):
    // then the filter waits for a free buffer, and the stream with it.
    static constexpr size_t kKeptFrameBytes = 128u << 20;
    static constexpr long kMaxKeptFrames = 32;

    CWriterInputPin *Input() { return &m_Input; }
    const VideoGeometry &Geometry() const { return m_Geometry; }
    // Set at the end of the stream and when a frame could not be handled.
    HANDLE DoneEvent() const { return m_evDone; }
    // Signalled while the sink is stopping or flushing; for waits on the streaming thread.
    HANDLE AbortEvent() const { return m_evAbort; }
    bool EndOfStreamSeen() const { return m_bEndOfStream.load(); }
    // S_OK, or what stopped the stream here.
    HRESULT Error() const { return m_hrError.load(); }

    uint64_t Frames() const { return m_nFrames.load(); }

  private:
    friend class CWriterInputPin;

    HRESULT RenderFrame(IMediaSample *pSample);
    // Blocks while paused and, with a clock, until the frame's time; false
    // when the wait was cut short by a stop or a flush.
    bool WaitToShow(const AM_SAMPLE2_PROPERTIES &props);
    void Fail(HRESULT hr);

    HRESULT MakeRoomToKeepFrames();

    CCritSec m_csFilter;
    std::vector<IFrameObserver *> m_Observers;
    bool m_bKeepFrames = false;
    VideoGeometry m_Geometry;
    CAMEvent m_evDone{TRUE};
    CAMEvent m_evAbort{TRUE};
    CAMEvent m_evRunning{TRUE};
    CAMEvent m_evClock{FALSE};
    std::atomic<bool> m_bEndOfStream{false};
    std::atomic<HRESULT> m_hrError{S_OK};
    std::atomic<uint64_t> m_nFrames{0};
    CWriterInputPin m_Input;
};
