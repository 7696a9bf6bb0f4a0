// Filter base: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup
// over a state, a clock, a graph and pins that the derived class supplies.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "Locks.h"
#include "Setup.h"
#include "Unknown.h"

class CBasePin;

class CBaseFilter
    : public CUnknown
    , public IBaseFilter
    , public IAMovieSetup
{
  public:
    // pLock is the filter's lock, taken by the operations of this class; it
    // must outlive the filter object.
    CBaseFilter(const char *pName, IUnknown *pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // The clock's time relative to the start time of the last Run;
    // VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME &rtStream);
    // Changes whenever the set of pins changes; pin enumerators compare it.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at index n without a reference added, or null.
    virtual CBasePin *GetPin(int n) = 0;
    // Registration data; none by default.
    virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

    // IPersist
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

    // IAMovieSetup: S_FALSE while the filter has no setup data.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph.
    // EC_COMPLETE carries this filter as its second parameter.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    bool IsStopped() const { return m_State == State_Stopped; }
    // The graph the filter is in (no reference held), or null.
    IFilterGraph *GetFilterGraph() const { return m_pGraph; }

  protected:
    // Read without a lock by code that may run while a state change holds a
    // lock; written only under m_pLock.
    volatile FILTER_STATE m_State = State_Stopped;
    IReferenceClock *m_pClock = nullptr;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec *m_pLock;
    // The graph and its event sink hold no reference: the graph owns the
    // filter, and a reference back would keep both alive.
    IFilterGraph *m_pGraph = nullptr;
    IMediaEventSink *m_pSink = nullptr;
    WCHAR *m_pName = nullptr;
    volatile LONG m_PinVersion = 1;
};
