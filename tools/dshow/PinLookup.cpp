/*
 * Walks a filter's pins in enumeration order and hands out the first with the wanted direction,
 * releasing those it passes over.
 */
#include "PinLookup.h"

#include "ComPtr.h"

HRESULT FindFirstPin(IBaseFilter *pFilter, PIN_DIRECTION direction, IPin **ppPin)
{
    *ppPin = nullptr;
    CComPtr<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(&pEnum);
    if (FAILED(hr))
        return hr;
    IPin *pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK)
    {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pPin->QueryDirection(&dir)) && dir == direction)
        {
            *ppPin = pPin;
            // The reference from Next passes to the caller.
            return S_OK;
        }
        pPin->Release();
    }
    return VFW_E_NOT_FOUND;
}
