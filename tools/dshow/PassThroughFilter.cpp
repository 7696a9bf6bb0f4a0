/*
 * Implements a filter with one input and one output, whose pins do the stream plumbing and leave
 * the decisions to the owner's virtual methods. Types, samples and the end of the stream go from
 * the input pin to those hooks; flushes and new segments go straight to the output pin, and
 * quality messages travel back the other way. The input must be connected before the output, whose
 * single type depends on it. m_Samples decides whether the output hands on upstream's allocator or
 * runs one of its own.
 */
#include "PassThroughFilter.h"

#include "FrameBuffer.h"

namespace
{

// Two buffers: one downstream while the next is filled.
constexpr long kOwnBuffers = 2;

} // namespace

// m_csFilter is constructed after the CBaseFilter base, which may therefore only keep its address
// here, not lock it. Both pins share this lock.
CPassThroughFilter::CPassThroughFilter(const char *pName, REFCLSID clsid, OutputSamples samples, HRESULT *phr)
    : CBaseFilter(pName, nullptr, &m_csFilter, clsid, phr)
    , m_Samples(samples)
    , m_Input(this, &m_csFilter, phr)
    , m_Output(this, &m_csFilter, phr)
{
}

CBasePin *CPassThroughFilter::GetPin(int n)
{
    if (n == 0)
        return &m_Input;
    if (n == 1)
        return &m_Output;
    return nullptr;
}

void CPassThroughFilter::CopySampleProperties(IMediaSample *pIn, IMediaSample *pOut)
{
    // These properties describe the sample the input pin received last, so this belongs inside
    // ReceiveSample, with the same pIn.
    const AM_SAMPLE2_PROPERTIES &props = *m_Input.SampleProps();
    REFERENCE_TIME tStart = props.tStart, tStop = props.tStop;
    // A start without a valid stop is passed on with a null stop, so that no made-up end time goes
    // downstream.
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        pOut->SetTime(&tStart, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
    LONGLONG mStart = 0, mStop = 0;
    if (pIn->GetMediaTime(&mStart, &mStop) == S_OK)
        pOut->SetMediaTime(&mStart, &mStop);
    pOut->SetSyncPoint(pIn->IsSyncPoint() == S_OK);
    pOut->SetDiscontinuity(pIn->IsDiscontinuity() == S_OK);
    pOut->SetPreroll(pIn->IsPreroll() == S_OK);
}

CPassThroughInputPin::CPassThroughInputPin(CPassThroughFilter *pOwner, CCritSec *pLock, HRESULT *phr)
    : CBaseInputPin("Pass-through input", pOwner, pLock, phr, L"In")
    , m_pOwner(pOwner)
{
}

HRESULT CPassThroughInputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    return m_pOwner->CheckInputType(*pmt);
}

HRESULT CPassThroughInputPin::SetMediaType(const CMediaType *pmt)
{
    // The base stores the type first, so that the default OutputType, which reads the input's
    // current type, already sees it in SetInputType.
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pOwner->SetInputType(*pmt);
}

STDMETHODIMP CPassThroughInputPin::Receive(IMediaSample *pSample)
{
    // The base refuses samples while flushing or stopped and fills SampleProps for the hooks. Its
    // S_FALSE is a success code, hence the test against S_OK rather than FAILED.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pOwner->ReceiveSample(pSample);
}

STDMETHODIMP CPassThroughInputPin::EndOfStream()
{
    if (IsFlushing())
        return S_FALSE;
    return m_pOwner->EndOfStreamReceived();
}

STDMETHODIMP CPassThroughInputPin::BeginFlush()
{
    // This pin starts refusing samples before downstream is flushed, so that no new sample follows
    // the flush down.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pOwner->m_Output.DeliverBeginFlush();
}

STDMETHODIMP CPassThroughInputPin::EndFlush()
{
    // The reverse of BeginFlush: downstream leaves its flush first, because the base's EndFlush
    // opens this pin to samples again.
    HRESULT hr = m_pOwner->m_Output.DeliverEndFlush();
    if (FAILED(hr))
        return hr;
    hr = CBaseInputPin::EndFlush();
    m_pOwner->FlushEnded();
    return hr;
}

STDMETHODIMP CPassThroughInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    return m_pOwner->m_Output.DeliverNewSegment(tStart, tStop, dRate);
}

CPassThroughOutputPin::CPassThroughOutputPin(CPassThroughFilter *pOwner, CCritSec *pLock, HRESULT *phr)
    : CBaseOutputPin("Pass-through output", pOwner, pLock, phr, L"Out")
    , m_pOwner(pOwner)
{
}

bool CPassThroughOutputPin::PassesSamples() const
{
    return m_pOwner->m_Samples == CPassThroughFilter::OutputSamples::Upstream;
}

HRESULT CPassThroughOutputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    if (!m_pOwner->m_Input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Only the exact type on offer is taken, since the filter does no conversion to suit
    // downstream.
    return MediaTypesEqual(*pmt, m_pOwner->OutputType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPassThroughOutputPin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (!m_pOwner->m_Input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pOwner->OutputType();
    return S_OK;
}

HRESULT CPassThroughOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc)
{
    // With buffers of its own, the filter uses the base's usual negotiation, which comes back
    // through DecideBufferSize.
    if (!PassesSamples())
        return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
    if (!pPin || !ppAlloc)
        return E_POINTER;
    IMemAllocator *pUpstream = m_pOwner->m_Input.Allocator();
    if (!pUpstream)
        return VFW_E_NO_ALLOCATOR;
    // TRUE marks the samples read-only: they are upstream's, and downstream may not write into
    // them.
    HRESULT hr = pPin->NotifyAllocator(pUpstream, TRUE);
    if (FAILED(hr))
        return hr;
    if (*ppAlloc)
        (*ppAlloc)->Release();
    *ppAlloc = pUpstream;
    // The output pin holds its own reference to the shared allocator, which BreakConnect gives
    // back.
    pUpstream->AddRef();
    return S_OK;
}

HRESULT CPassThroughOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp)
{
    if (PassesSamples())
        return S_OK; // never called: the upstream allocator is used as it is
    ALLOCATOR_PROPERTIES actual;
    return AgreeFrameBuffers(pAlloc, *pProp, kOwnBuffers, static_cast<long>(m_pOwner->OutputBufferSize()),
                             &actual);
}

HRESULT CPassThroughOutputPin::BreakConnect()
{
    // Upstream's allocator is let go of before the base would decommit it.
    if (PassesSamples() && m_pAllocator)
    {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return CBaseOutputPin::BreakConnect();
}

HRESULT CPassThroughOutputPin::Active()
{
    // The base would commit the allocator here and decommit it in Inactive; for a shared allocator
    // both are left to upstream.
    return PassesSamples() ? S_OK : CBaseOutputPin::Active();
}

HRESULT CPassThroughOutputPin::Inactive()
{
    return PassesSamples() ? S_OK : CBaseOutputPin::Inactive();
}

STDMETHODIMP CPassThroughOutputPin::Notify(IBaseFilter *, Quality q)
{
    return m_pOwner->m_Input.PassNotify(q);
}
