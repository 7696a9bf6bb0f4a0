// Input pin base: IMemInputPin (allocator, Receive with the streaming-state
// and sample-type checks), flushing, and passing quality messages upstream.
#pragma once

#include "BasePin.h"

class CBaseInputPin
    : public CBasePin
    , public IMemInputPin
{
  public:
    CBaseInputPin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Clears the run-time error and the flushing flag and decommits the allocator,
    // which releases an upstream thread waiting for a buffer.
    HRESULT Inactive() override;
    // Releases the allocator.
    HRESULT BreakConnect() override;
    // S_OK when a sample may be processed now: S_FALSE while flushing,
    // VFW_E_WRONG_STATE while the filter is stopped, VFW_E_RUNTIME_ERROR after
    // a refused sample type. Called by Receive on the streaming thread.
    virtual HRESULT CheckStreamingState();

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
    // The checks every sample goes through: the streaming state, then its
    // properties are recorded (SampleProps) and a media type it carries is
    // tested with CheckMediaType. A derived Receive calls this first and goes
    // on only on S_OK.
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    // Receive for each sample in turn, up to the first answer other than S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin: BeginFlush makes Receive answer S_FALSE until EndFlush.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl: messages sent to an input pin are accepted and ignored.
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

    // Sends a quality message upstream with the filter as sender: to the sink
    // set with SetSink, else to the upstream pin; VFW_E_NOT_FOUND if neither.
    HRESULT PassNotify(Quality &q);

    bool IsFlushing() const { return m_bFlushing; }
    // The properties of the sample being received (valid during Receive).
    AM_SAMPLE2_PROPERTIES *SampleProps() { return &m_SampleProps; }

  protected:
    IMemAllocator *m_pAllocator = nullptr;
    // Set and cleared under the pin's lock; read by the streaming thread.
    volatile bool m_bFlushing = false;
    AM_SAMPLE2_PROPERTIES m_SampleProps = {};

  private:
    HRESULT ReadSampleProperties(IMediaSample *pSample);

    // The media type of a sample that offers no IMediaSample2; SampleProps
    // points here until the next sample.
    CMediaType m_mtSample;
};
