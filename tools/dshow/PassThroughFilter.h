// The base of the tool's own stages between a source and the Video Add
// filter: one input pin, "In", and one output pin, "Out". The base forwards
// the stream events downstream, passes quality messages upstream, offers one
// type downstream and agrees the output's buffers; a derived filter decides
// which input types it takes, the type it offers and what becomes of each
// sample.
#pragma once

#include "BaseClasses.h"

class CPassThroughFilter;

class CPassThroughInputPin : public CBaseInputPin
{
  public:
    CPassThroughInputPin(CPassThroughFilter *pOwner, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    IMemAllocator *Allocator() const { return m_pAllocator; }

  private:
    CPassThroughFilter *m_pOwner;
};

class CPassThroughOutputPin : public CBaseOutputPin
{
  public:
    CPassThroughOutputPin(CPassThroughFilter *pOwner, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    // Passed-through samples: downstream gets the upstream allocator, read-only.
    HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // Passed-through samples: lets go of the upstream allocator without
    // decommitting it; upstream commits and decommits it.
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IQualityControl: messages from downstream go on upstream.
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

  private:
    bool PassesSamples() const;

    CPassThroughFilter *m_pOwner;
};

class CPassThroughFilter : public CBaseFilter
{
  public:
    // Where the output's samples come from.
    enum class OutputSamples
    {
        Upstream, // the input's own samples go on, unchanged and uncopied
        Own,      // buffers agreed downstream, which the derived filter fills
    };

    int GetPinCount() override { return 2; }
    CBasePin *GetPin(int n) override;

    CPassThroughInputPin *Input() { return &m_Input; }
    CPassThroughOutputPin *Output() { return &m_Output; }

  protected:
    CPassThroughFilter(const char *pName, REFCLSID clsid, OutputSamples samples, HRESULT *phr);

    // Connection hooks, under the filter's lock. S_OK when the input takes
    // the type; SetInputType follows once it is agreed.
    virtual HRESULT CheckInputType(const CMediaType &mt) = 0;
    virtual HRESULT SetInputType(const CMediaType &mt) = 0;
    // The one type offered downstream while the input is connected: by
    // default the input's own.
    virtual const CMediaType &OutputType() { return m_Input.CurrentMediaType(); }
    // With OutputSamples::Own: the bytes of one output buffer.
    virtual size_t OutputBufferSize() { return 0; }

    // Each sample that passed the input's checks, on the upstream streaming
    // thread under no lock of ours; its answer goes upstream.
    virtual HRESULT ReceiveSample(IMediaSample *pSample) = 0;
    // The end of the stream (not while flushing): by default sent on.
    virtual HRESULT EndOfStreamReceived() { return m_Output.DeliverEndOfStream(); }
    // The end of a flush, after it went on downstream, on the thread that flushes.
    virtual void FlushEnded() {}

    // The properties of the sample being received: times, media times and
    // flags onto pOut.
    void CopySampleProperties(IMediaSample *pIn, IMediaSample *pOut);

  private:
    friend class CPassThroughInputPin;
    friend class CPassThroughOutputPin;

    CCritSec m_csFilter;
    const OutputSamples m_Samples;
    CPassThroughInputPin m_Input;
    CPassThroughOutputPin m_Output;
};
