#include "GrayNarrowing.h"

namespace
{

// {1D7F4B92-6A3C-4E58-9B21-C04E7A5D3F86}
const CLSID CLSID_QXToolGrayNarrowing = {
    0x1d7f4b92, 0x6a3c, 0x4e58, {0x9b, 0x21, 0xc0, 0x4e, 0x7a, 0x5d, 0x3f, 0x86}};

} // namespace

CGrayNarrowing::CGrayNarrowing(HRESULT *phr)
    : CBaseFilter("Gray narrowing", nullptr, &m_csFilter, CLSID_QXToolGrayNarrowing, phr)
    , m_Input(this, &m_csFilter, phr)
    , m_Output(this, &m_csFilter, phr)
{
}

CBasePin *CGrayNarrowing::GetPin(int n)
{
    if (n == 0)
        return &m_Input;
    if (n == 1)
        return &m_Output;
    return nullptr;
}

void CGrayNarrowing::Narrow(const VideoGeometry &in, const uint8_t *pIn, const VideoGeometry &out,
                            uint8_t *pOut)
{
    // Same row order in both: row r of memory goes to row r.
    for (int32_t r = 0; r < in.Rows(); ++r)
    {
        const uint8_t *pSrc = pIn + static_cast<size_t>(r) * in.stride + 1;
        uint8_t *pDst = pOut + static_cast<size_t>(r) * out.stride;
        for (int32_t x = 0; x < in.width; ++x)
            pDst[x] = pSrc[3 * x];
        for (size_t x = static_cast<size_t>(in.width); x < out.stride; ++x)
            pDst[x] = 0;
    }
}

// On the upstream streaming thread, under no lock of ours.
HRESULT CGrayNarrowing::Convert(IMediaSample *pIn)
{
    BYTE *pSrc = nullptr;
    pIn->GetPointer(&pSrc);
    if (!pSrc || static_cast<size_t>(pIn->GetActualDataLength()) < m_In.frameSize)
        return S_OK; // not a whole frame: nothing to pass on
    IMediaSample *pOut = nullptr;
    HRESULT hr = m_Output.GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE *pDst = nullptr;
    pOut->GetPointer(&pDst);
    if (!pDst || static_cast<size_t>(pOut->GetSize()) < m_Out.frameSize)
    {
        pOut->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    Narrow(m_In, pSrc, m_Out, pDst);
    const AM_SAMPLE2_PROPERTIES &props = *m_Input.SampleProps();
    REFERENCE_TIME tStart = props.tStart, tStop = props.tStop;
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        pOut->SetTime(&tStart, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
    LONGLONG mStart = 0, mStop = 0;
    if (pIn->GetMediaTime(&mStart, &mStop) == S_OK)
        pOut->SetMediaTime(&mStart, &mStop);
    pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    pOut->SetPreroll(pIn->IsPreroll() == S_OK);
    pOut->SetActualDataLength(static_cast<long>(m_Out.frameSize));
    hr = m_Output.Deliver(pOut);
    pOut->Release();
    return hr;
}

CNarrowingInputPin::CNarrowingInputPin(CGrayNarrowing *pFilter, CCritSec *pLock, HRESULT *phr)
    : CBaseInputPin("Gray narrowing input", pFilter, pLock, phr, L"In")
    , m_pNarrowing(pFilter)
{
}

HRESULT CNarrowingInputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    VideoGeometry g;
    return GeometryFromMediaType(*pmt, &g) && g.bitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CNarrowingInputPin::SetMediaType(const CMediaType *pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    CGrayNarrowing &f = *m_pNarrowing;
    if (!GeometryFromMediaType(*pmt, &f.m_In))
        return VFW_E_TYPE_NOT_ACCEPTED;
    hr = MakeVideoType(f.m_In.width, f.m_In.height, true, f.m_In.avgTimePerFrame, &f.m_mtOut);
    if (SUCCEEDED(hr) && !GeometryFromMediaType(f.m_mtOut, &f.m_Out))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

STDMETHODIMP CNarrowingInputPin::Receive(IMediaSample *pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pNarrowing->Convert(pSample);
}

STDMETHODIMP CNarrowingInputPin::EndOfStream()
{
    if (IsFlushing())
        return S_FALSE;
    return m_pNarrowing->m_Output.DeliverEndOfStream();
}

STDMETHODIMP CNarrowingInputPin::BeginFlush()
{
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pNarrowing->m_Output.DeliverBeginFlush();
}

STDMETHODIMP CNarrowingInputPin::EndFlush()
{
    HRESULT hr = m_pNarrowing->m_Output.DeliverEndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CNarrowingInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pNarrowing->m_Output.DeliverNewSegment(tStart, tStop, dRate);
}

CNarrowingOutputPin::CNarrowingOutputPin(CGrayNarrowing *pFilter, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Gray narrowing output", pFilter, pLock, phr, L"Out")
    , m_pNarrowing(pFilter)
{
}

HRESULT CNarrowingOutputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    if (!m_pNarrowing->m_Input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    return MediaTypesEqual(*pmt, m_pNarrowing->m_mtOut) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CNarrowingOutputPin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (!m_pNarrowing->m_Input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pNarrowing->m_mtOut;
    return S_OK;
}

HRESULT CNarrowingOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    ALLOCATOR_PROPERTIES wanted = *pProp;
    wanted.cBuffers = wanted.cBuffers > 2 ? wanted.cBuffers : 2;
    wanted.cbBuffer = static_cast<long>(m_pNarrowing->m_Out.frameSize);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer >= wanted.cbBuffer ? S_OK : E_FAIL;
}

STDMETHODIMP CNarrowingOutputPin::Notify(IBaseFilter *, Quality q)
{
    return m_pNarrowing->m_Input.PassNotify(q);
}
