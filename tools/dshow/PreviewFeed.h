// Feeds the graph's video renderer with the frames the writer sink takes:
// a source filter of the tool's own whose one output pin, "Preview", offers
// the filter's output type. As an observer of the writer sink it copies each
// frame, with its time, into a sample of its own and hands it to the
// renderer on the streaming thread. The writer sink has already waited for
// the frame's time on the graph's clock, so the renderer shows it at once.
//
// It counts as a live source: paused, it has no frame to cue the renderer
// with (frames reach the writer only while the graph runs).
#pragma once

#include "BaseClasses.h"
#include "FrameObserver.h"

class CPreviewFeed;

class CPreviewFeedPin : public CBaseOutputPin
{
  public:
    CPreviewFeedPin(CPreviewFeed *pFeed, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;

    // IQualityControl: the frames come when they come.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

  private:
    CPreviewFeed *m_pFeed;
};

class CPreviewFeed
    : public CBaseFilter
    , public IFrameObserver
{
  public:
    // mt: the type the renderer is to show (the filter's output type).
    CPreviewFeed(const CMediaType &mt, HRESULT *phr);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_Pin : nullptr; }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState) override;

    CPreviewFeedPin *Output() { return &m_Pin; }
    const CMediaType &Type() const { return m_mt; }

    // IFrameObserver, on the streaming thread. A renderer that refuses a
    // frame does not stop the run: the files being written matter more.
    HRESULT OnFrame(const FrameView &frame) override;
    // Frames the renderer took.
    uint64_t Shown() const { return m_nShown; }

  private:
    CCritSec m_csFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tFrame = 0; // the duration given to each sample
    uint64_t m_nShown = 0;
    CPreviewFeedPin m_Pin;
};
