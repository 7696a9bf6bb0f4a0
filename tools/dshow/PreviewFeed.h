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

#include "FrameObserver.h"
#include "PushSource.h"

class CPreviewFeed
    : public CPushSource
    , public IFrameObserver
{
  public:
    // mt: the type the renderer is to show (the filter's output type).
    CPreviewFeed(const CMediaType &mt, HRESULT *phr);

    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState) override;

    // IFrameObserver, on the streaming thread. A renderer that refuses a
    // frame does not stop the run: the files being written matter more.
    HRESULT OnFrame(const FrameView &frame) override;

  private:
    // Two buffers: the renderer may keep the frame on show while the next
    // one is filled.
    long BufferCount() const override { return 2; }
    long BufferSize() const override;

    REFERENCE_TIME m_tFrame = 0; // the duration given to each sample
};
