#include "InputTap.h"

#include <algorithm>

namespace
{

// {3F9D2B64-8C1E-4A57-B0D3-6E2A91C4F805}
const CLSID CLSID_QXToolInputTap = {
    0x3f9d2b64, 0x8c1e, 0x4a57, {0xb0, 0xd3, 0x6e, 0x2a, 0x91, 0xc4, 0xf8, 0x05}};

} // namespace

CInputTap::CInputTap(HRESULT *phr)
    : CBaseFilter("Input tap", nullptr, &m_csFilter, CLSID_QXToolInputTap, phr)
    , m_Input(this, &m_csFilter, phr)
    , m_Output(this, &m_csFilter, phr)
{
}

CBasePin *CInputTap::GetPin(int n)
{
    if (n == 0)
        return &m_Input;
    if (n == 1)
        return &m_Output;
    return nullptr;
}

std::vector<std::wstring> CInputTap::OfferedTypes() const
{
    CAutoLock lock(&m_csOffered);
    return m_Offered;
}

void CInputTap::NoteOffered(const CMediaType &mt)
{
    const std::wstring text = DescribeMediaType(mt);
    CAutoLock lock(&m_csOffered);
    if (std::find(m_Offered.begin(), m_Offered.end(), text) == m_Offered.end())
        m_Offered.push_back(text);
}

const uint8_t *CInputTap::CurrentFrame(REFERENCE_TIME tStart) const
{
    if (!m_pCurrent || m_nCurrentThread != GetCurrentThreadId() || m_tCurrent != tStart)
        return nullptr;
    return m_pCurrent;
}

// On the upstream streaming thread, under no lock of ours: observers, then
// the same sample goes on downstream.
HRESULT CInputTap::PassFrame(IMediaSample *pSample)
{
    AM_SAMPLE2_PROPERTIES *pProps = m_Input.SampleProps();
    if ((pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && pProps->pMediaType)
    {
        VideoGeometry g;
        if (GeometryFromMediaType(*pProps->pMediaType, &g))
            m_Geometry = g;
    }
    const bool bHasTime = (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    BYTE *pData = nullptr;
    pSample->GetPointer(&pData);
    const bool bWholeFrame = pData && m_Geometry.frameSize &&
                             static_cast<size_t>(pSample->GetActualDataLength()) >= m_Geometry.frameSize;
    if (bWholeFrame)
    {
        FrameView frame{&m_Geometry, pData, pProps->tStart, bHasTime, m_nFrames.load()};
        for (IFrameObserver *pObserver : m_Observers)
        {
            HRESULT hr = pObserver->OnFrame(frame);
            if (FAILED(hr))
                return hr;
        }
        m_pCurrent = pData;
        m_tCurrent = pProps->tStart;
        m_nCurrentThread = GetCurrentThreadId();
    }
    HRESULT hr = m_Output.Deliver(pSample);
    m_pCurrent = nullptr;
    ++m_nFrames;
    if (bHasTime)
        m_tLast = pProps->tStart;
    return hr;
}

CTapInputPin::CTapInputPin(CInputTap *pTap, CCritSec *pLock, HRESULT *phr)
    : CBaseInputPin("Input tap input", pTap, pLock, phr, L"In")
    , m_pTap(pTap)
{
}

HRESULT CTapInputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    m_pTap->NoteOffered(*pmt);
    VideoGeometry g;
    if (!GeometryFromMediaType(*pmt, &g))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Without a target (the filter alone is being tried) the tool's own layouts decide.
    if (m_pTap->m_pTarget && m_pTap->m_pTarget->QueryAccept(pmt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTapInputPin::SetMediaType(const CMediaType *pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    if (!GeometryFromMediaType(*pmt, &m_pTap->m_Geometry))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

STDMETHODIMP CTapInputPin::Receive(IMediaSample *pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    if (m_pTap->m_bEnded)
        return S_FALSE;
    hr = m_pTap->PassFrame(pSample);
    if (hr == S_OK && m_pTap->m_nLimit && m_pTap->m_nFrames.load() >= m_pTap->m_nLimit)
    {
        m_pTap->m_bEnded = true;
        m_pTap->m_Output.DeliverEndOfStream();
        return S_FALSE;
    }
    return hr;
}

STDMETHODIMP CTapInputPin::EndOfStream()
{
    if (IsFlushing() || m_pTap->m_bEnded)
        return S_FALSE;
    return m_pTap->m_Output.DeliverEndOfStream();
}

STDMETHODIMP CTapInputPin::BeginFlush()
{
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pTap->m_Output.DeliverBeginFlush();
}

STDMETHODIMP CTapInputPin::EndFlush()
{
    HRESULT hr = m_pTap->m_Output.DeliverEndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTapInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pTap->m_Output.DeliverNewSegment(tStart, tStop, dRate);
}

CTapOutputPin::CTapOutputPin(CInputTap *pTap, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Input tap output", pTap, pLock, phr, L"Out")
    , m_pTap(pTap)
{
}

HRESULT CTapOutputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    CTapInputPin &input = m_pTap->m_Input;
    if (!input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    return MediaTypesEqual(*pmt, input.CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTapOutputPin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    CTapInputPin &input = m_pTap->m_Input;
    if (!input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = input.CurrentMediaType();
    return S_OK;
}

HRESULT CTapOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc)
{
    if (!pPin || !ppAlloc)
        return E_POINTER;
    IMemAllocator *pUpstream = m_pTap->m_Input.Allocator();
    if (!pUpstream)
        return VFW_E_NO_ALLOCATOR;
    HRESULT hr = pPin->NotifyAllocator(pUpstream, TRUE);
    if (FAILED(hr))
        return hr;
    if (*ppAlloc)
        (*ppAlloc)->Release();
    *ppAlloc = pUpstream;
    pUpstream->AddRef();
    return S_OK;
}

HRESULT CTapOutputPin::DecideBufferSize(IMemAllocator *, ALLOCATOR_PROPERTIES *)
{
    return S_OK; // never called: the upstream allocator is used as it is
}

HRESULT CTapOutputPin::BreakConnect()
{
    if (m_pAllocator)
    {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin)
    {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CTapOutputPin::Notify(IBaseFilter *, Quality q)
{
    return m_pTap->m_Input.PassNotify(q);
}
