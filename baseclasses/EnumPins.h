// IEnumPins over a CBaseFilter's GetPinCount/GetPin.
#pragma once

#include "BaseFilter.h"

class CEnumPins
    : public CUnknown
    , public IEnumPins
{
  public:
    // Holds a reference on the filter; starts at position nPosition.
    CEnumPins(CBaseFilter *pFilter, int nPosition = 0, LONG nVersion = -1);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **ppEnum) override;

  private:
    bool OutOfSync() const { return m_pFilter->GetPinVersion() != m_nVersion; }

    CBaseFilter *m_pFilter;
    int m_nPosition;
    LONG m_nVersion;
};
