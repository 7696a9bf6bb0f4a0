// IEnumMediaTypes over a CBasePin's GetMediaType.
#pragma once

#include "BasePin.h"

class CEnumMediaTypes
    : public CUnknown
    , public IEnumMediaTypes
{
  public:
    // Holds a reference on the pin (that is, on its filter).
    CEnumMediaTypes(CBasePin *pPin, int nPosition = 0, LONG nVersion = -1);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **ppEnum) override;

  private:
    bool OutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_nVersion; }

    CBasePin *m_pPin;
    int m_nPosition;
    LONG m_nVersion;
};
