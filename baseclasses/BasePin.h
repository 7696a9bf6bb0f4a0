// Pin base: the IPin connection logic (media-type agreement, ReceiveConnection,
// Disconnect) and IQualityControl, with virtual hooks for the derived pins.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "BaseFilter.h"
#include "Locks.h"
#include "MediaType.h"
#include "Unknown.h"

class CBasePin
    : public CUnknown
    , public IPin
    , public IQualityControl
{
  public:
    // pLock is the pin's lock, taken by the connection operations; it is
    // normally the filter's lock. pName is copied.
    CBasePin(const char *pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // A pin lives as long as its filter: its references are the filter's.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Changes whenever the types GetMediaType offers change; media-type
    // enumerators compare it.
    virtual LONG GetMediaTypeVersion();
    // Called by the filter when it pauses from stopped, stops, and runs; only
    // on connected pins.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

    // Connection hooks, called under the pin's lock.
    // S_OK when this pin accepts the type; any other answer refuses it.
    virtual HRESULT CheckMediaType(const CMediaType *pmt) = 0;
    // The type has been agreed: keeps it as the connection type.
    virtual HRESULT SetMediaType(const CMediaType *pmt);
    // Before any type is tried: refuses a peer of the same direction.
    virtual HRESULT CheckConnect(IPin *pPin);
    // Releases what CheckConnect and CompleteConnect acquired; called when a
    // connection fails and when it is broken.
    virtual HRESULT BreakConnect() { return S_OK; }
    // After the peer has accepted the connection.
    virtual HRESULT CompleteConnect(IPin * /*pReceivePin*/) { return S_OK; }
    // The type this pin proposes at iPosition: S_OK, VFW_S_NO_MORE_ITEMS past
    // the end. The base proposes none.
    virtual HRESULT GetMediaType(int iPosition, CMediaType *pMediaType);

    // IPin
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IQualityControl: the base takes no quality messages; SetSink keeps the
    // sink without a reference (it is normally the owning filter).
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl *piqc) override;

    bool IsConnected() const { return m_Connected != nullptr; }
    // The peer (no reference added), or null.
    IPin *GetConnected() const { return m_Connected; }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    const CMediaType &CurrentMediaType() const { return m_mt; }
    LPCWSTR Name() const { return m_pName; }
    CBaseFilter *Filter() const { return m_pFilter; }

  protected:
    // Breaks the connection without the state check of Disconnect: S_FALSE
    // when not connected.
    HRESULT DisconnectInternal();

    WCHAR *m_pName = nullptr;
    IPin *m_Connected = nullptr;
    PIN_DIRECTION m_dir;
    CCritSec *m_pLock;
    // Set by a refused media type on a received sample; cleared by Inactive.
    bool m_bRunTimeError = false;
    // Connect and Disconnect are allowed while the filter is active.
    bool m_bCanReconnectWhenActive = false;
    CBaseFilter *m_pFilter;
    IQualityControl *m_pQSink = nullptr;
    volatile LONG m_TypeVersion = 1;
    CMediaType m_mt;

  private:
    HRESULT BeginConnection(IPin *pPeer);
    HRESULT AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt);
    // One type: our check, the peer's ReceiveConnection, our CompleteConnect.
    HRESULT AttemptConnection(IPin *pReceivePin, const CMediaType *pmt);
    HRESULT TryMediaTypes(IPin *pReceivePin, const CMediaType *pmtPartial, IEnumMediaTypes *pEnum,
                          HRESULT *phrReal);
};
