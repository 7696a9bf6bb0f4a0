// The base of the tool's own sources and of the tests' source doubles: one
// output pin, by default offering one type. The base agrees the buffers (as
// many and as large as the source asks), commits them when the filter pauses
// and decommits them when it stops. A source that pushes while the filter is
// active has its thread run from pausing until stopping: a stop first asks it
// to end, then decommits the buffers (which releases a wait for one;
// downstream filters stop before this one, so a delivery in progress returns
// too), then joins it. Other sources deliver on their callers' threads, or on
// a thread they start and stop themselves whatever the state.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "BaseClasses.h"

class CPushSource;

// The source's pin; a source with other types or buffers derives its own.
class CPushSourcePin : public CBaseOutputPin
{
  public:
    CPushSourcePin(CPushSource *pSource, CCritSec *pLock, HRESULT *phr, LPCWSTR pName);

    // The source's one type.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    // The source's buffers (BufferCount, BufferSize, OnBuffersAgreed).
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // Pausing from stopped starts the push thread of a source that pushes
    // while active; stopping ends it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IQualityControl: frames are made as fast as they are taken, or come
    // when they come, so there is nothing to adjust.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

  protected:
    CPushSource *m_pSource;
};

class CPushSource : public CBaseFilter
{
  public:
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

    CPushSourcePin *Output() { return m_pPin.get(); }
    const CPushSourcePin *Output() const { return m_pPin.get(); }
    const CMediaType &OfferedType() const { return m_mtOffered; }

  protected:
    enum class Pushing
    {
        WhileActive, // PushFrames runs on a thread of the base's while the filter is active
        OnRequest,   // callers deliver, or PushFrames runs from StartPushing to StopStreaming
    };

    // With the base's pin, named pPinName.
    CPushSource(const char *pName, REFCLSID clsid, LPCWSTR pPinName, Pushing pushing, HRESULT *phr);
    // With a pin of the derived source's, given to AttachPin in its constructor.
    CPushSource(const char *pName, REFCLSID clsid, Pushing pushing, HRESULT *phr);
    // A derived source calls StopStreaming in its own destructor, while the
    // thread's hooks still exist.
    ~CPushSource() override;

    void AttachPin(std::unique_ptr<CPushSourcePin> pPin) { m_pPin = std::move(pPin); }
    CCritSec *FilterLock() { return &m_csFilter; }

    // The buffers: at least BufferCount of BufferSize bytes each, asked for
    // while the output connects by the base's pin.
    virtual long BufferCount() const { return 1; }
    virtual long BufferSize() const { return 1; }
    // What the allocator gave, to plan with.
    virtual HRESULT OnBuffersAgreed(const ALLOCATOR_PROPERTIES & /*actual*/) { return S_OK; }

    // Streaming hooks, called by a state change under the filter's lock (so
    // the push thread takes no lock of the filter), or by the owner of an
    // OnRequest source. OnStreamStart comes before the thread starts;
    // OnStopRequested wakes what the thread and its helpers wait on (it may
    // come on the thread itself); OnStreamStop comes after the thread is joined.
    virtual void OnStreamStart() {}
    virtual void PushFrames() {}
    virtual void OnStopRequested() {}
    virtual void OnStreamStop() {}

    // Asked to stop: by a state change, by the owner, or by the thread itself.
    bool StopRequested() const { return m_bStop.load(); }
    void RequestStop();
    // Starts the push thread (after ending one still running).
    void StartPushing();
    // Asks the thread to end and joins it (and OnStreamStop).
    void StopStreaming();

    // A whole frame's buffer from the agreed allocator (see FrameBuffer.h).
    HRESULT GetFrameBuffer(size_t cbFrame, IMediaSample **ppSample, BYTE **ppData);
    // Frame `index` of a stream: its times, media times index..index+1, a
    // sync point, a discontinuity at the first frame, cbFrame valid bytes.
    static void StampFrame(IMediaSample *pSample, LONGLONG index, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                           size_t cbFrame);
    // The end of a stream: the end downstream, or for a failure the graph
    // learns of it and no end is sent, as the output would be incomplete.
    void EndStream(HRESULT hr);

    // The one type offered; set by the derived constructor.
    CMediaType m_mtOffered;

  private:
    friend class CPushSourcePin;

    CCritSec m_csFilter;
    const Pushing m_Pushing;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::unique_ptr<CPushSourcePin> m_pPin;
};
