// The delivery step: output samples prepared from the input sample's
// properties, filled by Transform and handed downstream.
#include "ProcTransformFilter.h"

#include <cstddef>

#include "ProcTransformInputPin.h"
#include "ProcTransformOutputPin.h"

namespace
{

// SetProperties with this size applies the fields up to and including the
// stop time; the stream id and media type that follow stay the sample's own.
constexpr DWORD kPropertiesThroughStopTime = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
static_assert(kPropertiesThroughStopTime == 32, "layout of AM_SAMPLE2_PROPERTIES");

// The reply of an output pin that has no allocator to give a buffer from.
constexpr HRESULT kNoOutputAllocator = static_cast<HRESULT>(0xFFFFFFFF);

} // namespace

HRESULT CProcTransformFilter::Receive(IMediaSample *pSample)
{
    // The streaming thread, under the receive lock (taken by the input pin).
    const AM_SAMPLE2_PROPERTIES *pProps = m_pInputPin->SampleProps();

    if (pProps->dwStreamId != AM_STREAM_MEDIA)
    {
        // Control data: passed on as it came, without a transform.
        HRESULT hr = m_pOutputPin->StartUsingOutputPin();
        if (FAILED(hr))
            return hr;
        // Within a use the connection cannot change; the reference keeps the
        // downstream pin for the whole call all the same.
        CComPtr<IMemInputPin> pDownstream(m_pOutputPin->InputPin());
        hr = pDownstream ? pDownstream->Receive(pSample) : VFW_E_NOT_CONNECTED;
        m_pOutputPin->StopUsingOutputPin();
        return hr;
    }

    IMediaSample *pOutSample = nullptr;
    HRESULT hr = PrepareOutputSample(pSample, &pOutSample);
    if (FAILED(hr))
        return hr;

    hr = m_pOutputPin->StartUsingOutputPin();
    if (FAILED(hr))
    {
        pOutSample->Release();
        return hr;
    }

    hr = Transform(pSample, pOutSample);
    CComPtr<IMemInputPin> pDownstream(m_pOutputPin->InputPin());
    if (SUCCEEDED(hr) && !pDownstream)
        hr = S_FALSE;

    if (hr == S_OK)
    {
        hr = pDownstream->Receive(pOutSample);
        m_bFrameSkipped = FALSE;
    }
    else if (hr == S_FALSE)
    {
        pOutSample->Release();
        m_bFrameSkipped = TRUE;
        if (!m_bQualityNotified)
        {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityNotified = TRUE;
        }
        m_pOutputPin->StopUsingOutputPin();
        return S_OK;
    }

    // A downstream pin that keeps the sample holds its own reference.
    pOutSample->Release();
    m_pOutputPin->StopUsingOutputPin();
    return hr;
}

HRESULT CProcTransformFilter::PrepareOutputSample(IMediaSample *pSource, IMediaSample **ppOutSample)
{
    const AM_SAMPLE2_PROPERTIES *pProps = m_pInputPin->SampleProps();

    DWORD dwFlags = 0;
    if (m_bFrameSkipped)
        dwFlags |= AM_GBF_PREVFRAMESKIPPED;
    if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
        dwFlags |= AM_GBF_NOTASYNCPOINT;

    HRESULT hr = m_pOutputPin->StartUsingOutputPin();
    if (FAILED(hr))
        return hr;

    CComPtr<IMemAllocator> pAllocator(m_pOutputPin->Allocator());
    if (!pAllocator)
    {
        m_pOutputPin->StopUsingOutputPin();
        return kNoOutputAllocator;
    }

    REFERENCE_TIME tStart = pProps->tStart;
    REFERENCE_TIME tStop = pProps->tStop;
    hr = pAllocator->GetBuffer(ppOutSample, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &tStart : nullptr,
                               (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr, dwFlags);
    if (FAILED(hr))
    {
        m_pOutputPin->StopUsingOutputPin();
        return hr;
    }
    IMediaSample *pOutSample = *ppOutSample;

    bool bPropertiesSet = false;
    CComPtr<IMediaSample2> pOutSample2;
    if (SUCCEEDED(pOutSample2.QueryFrom(pOutSample, IID_IMediaSample2)) && pOutSample2)
    {
        AM_SAMPLE2_PROPERTIES outProps = {};
        if (SUCCEEDED(pOutSample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                                 reinterpret_cast<BYTE *>(&outProps))))
        {
            outProps.dwTypeSpecificFlags = pProps->dwTypeSpecificFlags;
            // A type change is the output sample's own business, never the input's.
            outProps.dwSampleFlags = (pProps->dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED)) |
                                     (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
            outProps.tStart = pProps->tStart;
            outProps.tStop = pProps->tStop;
            outProps.cbData = kPropertiesThroughStopTime;
            pOutSample2->SetProperties(kPropertiesThroughStopTime, reinterpret_cast<BYTE *>(&outProps));
            if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
                m_bFrameSkipped = FALSE;
            bPropertiesSet = true;
        }
    }
    if (!bPropertiesSet)
    {
        if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID)
        {
            // A stop time that the input does not have is not invented.
            pOutSample->SetTime(&tStart, (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
        }
        if (pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)
            pOutSample->SetSyncPoint(TRUE);
        if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
        {
            pOutSample->SetDiscontinuity(TRUE);
            m_bFrameSkipped = FALSE;
        }
    }

    REFERENCE_TIME tMediaStart = 0, tMediaEnd = 0;
    if (pSource->GetMediaTime(&tMediaStart, &tMediaEnd) == S_OK)
        pOutSample->SetMediaTime(&tMediaStart, &tMediaEnd);
    hr = pSource->IsPreroll();
    if (hr == S_OK)
        pOutSample->SetPreroll(TRUE);
    else if (hr == S_FALSE)
        pOutSample->SetPreroll(FALSE);

    m_pOutputPin->StopUsingOutputPin();
    return S_OK;
}
