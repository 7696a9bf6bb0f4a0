#include "PosPassThru.h"

HRESULT CreatePosPassThru(IUnknown *pAgg, BOOL bRenderer, IPin *pPin, IUnknown **ppPassThru)
{
    if (!ppPassThru)
        return E_POINTER;
    *ppPassThru = nullptr;
    IUnknown *pInner = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, pAgg, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void **>(&pInner));
    if (FAILED(hr))
        return hr;

    // Interfaces of an aggregated object count on the aggregator: this one
    // adds a reference to pAgg until it is released below.
    ISeekingPassThru *pInit = nullptr;
    hr = pInner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void **>(&pInit));
    if (SUCCEEDED(hr))
    {
        hr = pInit->Init(bRenderer, pPin);
        pInit->Release();
    }
    if (FAILED(hr))
    {
        pInner->Release();
        return hr;
    }
    *ppPassThru = pInner;
    return S_OK;
}
