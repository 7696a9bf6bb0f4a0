// Input pin of the transform base: passes every media-type decision to the
// filter, receives samples under the filter's receive lock and passes stream
// events on to the filter.
#pragma once

#include <BaseClasses.h>

class CProcTransformFilter;

class CProcTransformInputPin : public CBaseInputPin
{
  public:
    CProcTransformInputPin(CProcTransformFilter *pTransformFilter, HRESULT *phr);

    // CBasePin hooks, each passed to the filter with PINDIR_INPUT.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    HRESULT CheckConnect(IPin *pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    // VFW_E_NOT_CONNECTED while the output pin is unconnected, then the
    // flushing, stopped and run-time error tests of CBaseInputPin.
    HRESULT CheckStreamingState() override;

    // IPin
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    STDMETHODIMP Receive(IMediaSample *pSample) override;

  protected:
    CProcTransformFilter *m_pTransformFilter;
};
