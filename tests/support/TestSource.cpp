/*
 * Turns sample descriptions into delivered media samples, on the thread that calls Send. The
 * filter holds little state: its one pin does the connecting, seeking and recording, and the other
 * methods forward to it. The pin must be connected and its allocator committed before Send can get
 * a buffer.
 */
#include "TestSource.h"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <new>

namespace qxtest
{

// Each stop equals the next start, so consecutive k give a stream without gaps: k = 3 runs from
// 1200000 to 1600000.
SampleDesc FrameSample(int k, BYTE bFill)
{
    SampleDesc desc;
    desc.tStart = 400000LL * k;
    desc.tStop = 400000LL * (k + 1);
    desc.bFill = bFill;
    return desc;
}

CTestSource *CTestSource::Create(const SourceOptions &options)
{
    auto *p = new CTestSource("CTestSource", options);
    p->NonDelegatingAddRef();
    return p;
}

CTestSource::CTestSource(const char *pName, const SourceOptions &options)
    : CPushSource(pName, GUID_NULL, Pushing::OnRequest, nullptr)
{
    HRESULT hr = S_OK;
    auto pPin = std::make_unique<CTestSourcePin>(this, FilterLock(), options, &hr);
    // The raw pointer is taken before the move, which leaves pPin empty.
    m_pPin = pPin.get();
    AttachPin(std::move(pPin));
}

CTestSource::~CTestSource() = default;

IPin *CTestSource::Pin()
{
    return static_cast<IPin *>(m_pPin);
}

HRESULT CTestSource::Send(const SampleDesc &desc)
{
    IMediaSample *pSample = nullptr;
    HRESULT hr = m_pPin->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    LONG cbSize = pSample->GetSize();
    // The whole buffer is filled first, so bytes past the given data are predictable. Longer data
    // is cut: 10 bytes into a 4-byte buffer copies 4.
    memset(pData, desc.bFill, static_cast<size_t>(cbSize));
    memcpy(pData, desc.data.data(), std::min(desc.data.size(), static_cast<size_t>(cbSize)));
    pSample->SetActualDataLength(desc.nActual >= 0 ? desc.nActual : cbSize);

    ApplySampleTiming(pSample, desc);
    if (desc.pAttachedType)
        pSample->SetMediaType(desc.pAttachedType.get());
    // IMediaSample2 is asked for only when a value differs from the default, so plain samples also
    // work with an allocator that hides it. If it is needed but absent, Send fails without
    // delivering.
    if (desc.dwStreamId != AM_STREAM_MEDIA || desc.dwTypeSpecificFlags)
    {
        IMediaSample2 *pSample2 = nullptr;
        hr = pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void **>(&pSample2));
        if (SUCCEEDED(hr))
        {
            // Reading the properties first keeps the times, flags and length set above when the
            // block is written back.
            AM_SAMPLE2_PROPERTIES props = {};
            hr = pSample2->GetProperties(sizeof(props), reinterpret_cast<BYTE *>(&props));
            props.dwStreamId = desc.dwStreamId;
            props.dwTypeSpecificFlags = desc.dwTypeSpecificFlags;
            // Up to the media type pointer: the runtime copies the raw bytes.
            if (SUCCEEDED(hr))
                hr = pSample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                                             reinterpret_cast<BYTE *>(&props));
            pSample2->Release();
        }
        if (FAILED(hr))
        {
            pSample->Release();
            return hr;
        }
    }
    hr = m_pPin->Deliver(pSample);
    pSample->Release();
    return hr;
}

HRESULT CTestSource::SendEndOfStream()
{
    return m_pPin->DeliverEndOfStream();
}

HRESULT CTestSource::SendNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pPin->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CTestSource::SendBeginFlush()
{
    return m_pPin->DeliverBeginFlush();
}

HRESULT CTestSource::SendEndFlush()
{
    return m_pPin->DeliverEndFlush();
}

std::vector<QualityRecord> CTestSource::QualityMessages()
{
    return m_pPin->QualityMessages();
}

CRecordingAllocator *CTestSource::OwnAllocator()
{
    return m_pPin->OwnAllocator();
}

// In 100 ns units whatever time format is selected; 0 before the first seek.
LONGLONG CTestSource::LastSeekPosition()
{
    return m_pPin->LastSeekPosition();
}

} // namespace qxtest
