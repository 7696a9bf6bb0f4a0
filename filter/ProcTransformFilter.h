// Transform filter base: owns an input pin and a dynamic output pin, a filter
// lock, a receive lock and a stop event, drives the state changes, prepares and
// delivers output samples, and keeps the frame geometry of the input type.
// The derived class supplies the transform and the media-type decisions.
#pragma once

#include <BaseClasses.h>

class CProcTransformInputPin;
class CProcTransformOutputPin;

class CProcTransformFilter : public CBaseFilter
{
    friend class CProcTransformInputPin;
    friend class CProcTransformOutputPin;

  public:
    // phr becomes E_FAIL when the stop event cannot be created.
    CProcTransformFilter(const char *pName, IUnknown *pUnk, REFCLSID clsid, HRESULT *phr);
    ~CProcTransformFilter() override;

    // CBaseFilter: two pins, created together by the first GetPin.
    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // The transform, supplied by the derived class. Transform fills pOut
    // from pIn: S_OK delivers it, S_FALSE drops the frame. Called by the
    // delivery step on the streaming thread under the receive lock.
    virtual HRESULT Transform(IMediaSample *pIn, IMediaSample *pOut) = 0;
    // Called for every type the input pin is offered, and for a type that a
    // received sample carries; S_OK accepts.
    virtual HRESULT CheckInputType(const CMediaType *mtIn) = 0;
    // Whether the output type fits the input type; S_OK accepts.
    virtual HRESULT CheckTransform(const CMediaType *mtIn, const CMediaType *mtOut) = 0;
    // Sets the output allocator's properties when the output pin connects.
    virtual HRESULT DecideBufferSize(IMemAllocator *pAllocator, ALLOCATOR_PROPERTIES *pProperties) = 0;
    // The output types, offered only while the input pin is connected.
    virtual HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) = 0;
    // StartStreaming: called by Pause from stopped with both pins connected,
    // or when the output pin connects while the filter is active (a failure
    // refuses that connection). StopStreaming: called by Stop after a
    // successful start, also if the output pin was disconnected meanwhile.
    // Each under the filter lock and the receive lock.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // S_FALSE for every message: the output pin passes them all upstream.
    virtual HRESULT AlterQuality(Quality q);
    // Connection hooks called by the pins with the direction of the calling
    // pin, under the filter lock. For the input direction SetMediaType and
    // CompleteConnect set the frame geometry and BreakConnect clears its
    // size and disconnects the output pin and its peer.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType *pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin *pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin *pReceivePin);
    // The delivery step for one input sample: prepares an output sample,
    // lets Transform fill it and delivers it. Called by the input pin on the
    // streaming thread under the receive lock (a derived Receive calls it).
    virtual HRESULT Receive(IMediaSample *pSample);
    // Stream events from the input pin, passed downstream under the filter
    // lock within an output-pin use.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // IBaseFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;

    // The graph's run state as its IMediaControl::GetState reports it within
    // 1000 ms (0 stopped, 1 paused, 2 running); 0 outside a graph; the value
    // of E_NOINTERFACE without IGraphBuilder or IMediaControl. Takes no lock
    // of the filter; never call it from the streaming thread.
    LONG QueryGraphState();

    // The colour table of the type's VIDEOINFOHEADER exists, lies inside the
    // format block and every entry has equal blue, green and red.
    static BOOL IsGrayPalette(const AM_MEDIA_TYPE *pmt);

    // Read without a lock (a state change may hold the filter lock).
    FILTER_STATE GetFilterState() const { return m_State; }

  protected:
    // Obtains an empty output sample from the output allocator, within an
    // output-pin use, and gives it the input sample's times, flags, media
    // times and preroll property.
    HRESULT PrepareOutputSample(IMediaSample *pSource, IMediaSample **ppOutSample);

    CProcTransformInputPin *m_pInputPin = nullptr;
    CProcTransformOutputPin *m_pOutputPin = nullptr;

    // The lock CBaseFilter takes in its own operations (Run, GetState,
    // SetSyncSource, its Pause and JoinFilterGraph). Order: after the filter lock.
    CCritSec m_csBaseClassLock;
    // The filter lock, also both pins' lock. Order: before the receive lock.
    CCritSec m_csFilterLock;
    // Held around every received sample and around StartStreaming and StopStreaming.
    CCritSec m_csReceiveLock;
    // Manual reset; signalled while stopped so that a streaming thread waiting
    // for a blocked output pin gives up. Shared with the output pin.
    CAMEvent m_evStop;

    BOOL m_bEndOfStreamSent = FALSE;
    // StartStreaming has succeeded and StopStreaming has not run since.
    // Changed under the filter lock and the receive lock.
    BOOL m_bStreamingStarted = FALSE;
    BOOL m_bFrameSkipped = FALSE;
    BOOL m_bQualityNotified = FALSE;

    // Frame geometry of the input type; all 0 until the first input type.
    // Read by the derived class without a lock.
    LONG m_nWidth = 0;
    LONG m_nHeight = 0;
    DWORD m_nBitCount = 0;
    DWORD m_nStride = 0;
    DWORD m_nImageSize = 0;
    BOOL m_bGrayPalette = FALSE;
    DWORD m_nPaletteEntries = 0;
    RGBQUAD m_Palette[256] = {};

  private:
    // From the type's VIDEOINFOHEADER; bSetMediaType also sets the image size
    // and clears the palette count of a type that is not 8-bit.
    void SetFrameGeometry(const AM_MEDIA_TYPE *pmt, bool bSetMediaType);
    // A stream event downstream, under the filter lock, within an output-pin use.
    template <class Deliver> HRESULT DeliverEvent(Deliver deliver);
    // The pause under the filter lock; *pbBlocked, with nothing done, while
    // the output pin is blocked.
    HRESULT PauseLocked(bool *pbBlocked);
    // StartStreaming under the receive lock; the caller holds the filter lock.
    HRESULT StartStreamingLocked();
};
