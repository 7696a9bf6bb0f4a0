// A filter of the tool's own for gray video read by the runtime's source:
// that source offers no 8-bit gray type, so gray frames reach the graph as
// RGB24 with equal channels. This filter takes them back to gray (RGB8 with
// the gray palette, the same row order), so that they go through the Video
// Add filter's 8-bit path and come out gray, a third of the size.
#pragma once

#include "BaseClasses.h"
#include "VideoFormat.h"

class CGrayNarrowing;

class CNarrowingInputPin : public CBaseInputPin
{
  public:
    CNarrowingInputPin(CGrayNarrowing *pFilter, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  private:
    CGrayNarrowing *m_pNarrowing;
};

class CNarrowingOutputPin : public CBaseOutputPin
{
  public:
    CNarrowingOutputPin(CGrayNarrowing *pFilter, CCritSec *pLock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // IQualityControl: messages from downstream go on upstream.
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

  private:
    CGrayNarrowing *m_pNarrowing;
};

class CGrayNarrowing : public CBaseFilter
{
  public:
    explicit CGrayNarrowing(HRESULT *phr);

    int GetPinCount() override { return 2; }
    CBasePin *GetPin(int n) override;

    CNarrowingInputPin *Input() { return &m_Input; }
    CNarrowingOutputPin *Output() { return &m_Output; }

    // One RGB24 frame into gray (its green channel, which equals the others).
    static void Narrow(const VideoGeometry &in, const uint8_t *pIn, const VideoGeometry &out, uint8_t *pOut);

  private:
    friend class CNarrowingInputPin;
    friend class CNarrowingOutputPin;

    HRESULT Convert(IMediaSample *pIn);

    CCritSec m_csFilter;
    VideoGeometry m_In;
    VideoGeometry m_Out;
    CMediaType m_mtOut;
    CNarrowingInputPin m_Input;
    CNarrowingOutputPin m_Output;
};
