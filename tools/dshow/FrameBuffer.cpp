#include "FrameBuffer.h"

HRESULT GetFrameBuffer(CBaseOutputPin &pin, size_t cbFrame, IMediaSample **ppSample, BYTE **ppData)
{
    *ppSample = nullptr;
    *ppData = nullptr;
    IMediaSample *pSample = nullptr;
    HRESULT hr = pin.GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    if (!pData || static_cast<size_t>(pSample->GetSize()) < cbFrame)
    {
        pSample->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    *ppSample = pSample;
    *ppData = pData;
    return S_OK;
}

HRESULT AgreeFrameBuffers(IMemAllocator *pAlloc, const ALLOCATOR_PROPERTIES &required, long cBuffers,
                          long cbBuffer, ALLOCATOR_PROPERTIES *pActual)
{
    ALLOCATOR_PROPERTIES wanted = required;
    wanted.cBuffers = wanted.cBuffers > cBuffers ? wanted.cBuffers : cBuffers;
    wanted.cbBuffer = cbBuffer;
    *pActual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, pActual);
    if (FAILED(hr))
        return hr;
    return pActual->cbBuffer >= wanted.cbBuffer && pActual->cBuffers >= 1 ? S_OK : E_FAIL;
}
