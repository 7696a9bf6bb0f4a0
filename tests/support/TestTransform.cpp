/*
 * Moves the bytes of one sample into another and answers with result codes that a test sets in
 * public fields beforehand. The streaming calls are counted with interlocked increments, so the
 * counters may be raised from several threads. Two of the callbacks can be held at an event, which
 * lets a test stop a thread inside the base's connect or start sequence and act meanwhile.
 */
#include "TestTransform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace qxtest
{

HRESULT CTestTransform::CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pOuter && riid != IID_IUnknown)
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    auto *p = new (std::nothrow) CTestTransform(pOuter, &hr);
    if (!p)
        return E_OUTOFMEMORY;
    // No reference has been taken yet, so the object is deleted directly instead of released.
    if (FAILED(hr))
    {
        delete p;
        return hr;
    }
    // This reference keeps the object alive during the query. If the query fails, the release
    // below drops the last reference; if it succeeds, the caller's own remains.
    p->NonDelegatingAddRef();
    hr = p->NonDelegatingQueryInterface(riid, ppv);
    p->NonDelegatingRelease();
    return hr;
}

CTestTransform *CTestTransform::Create()
{
    HRESULT hr = S_OK;
    auto *p = new CTestTransform(nullptr, &hr);
    p->NonDelegatingAddRef();
    return p;
}

CTestTransform::CTestTransform(IUnknown *pOuter, HRESULT *phr)
    : CProcTransformFilter("CTestTransform", pOuter, CLSID_TestTransform, phr)
{
}

HRESULT CTestTransform::Transform(IMediaSample *pIn, IMediaSample *pOut)
{
    InterlockedIncrement(&nTransformCalls);
    BYTE *pSrc = nullptr, *pDst = nullptr;
    pIn->GetPointer(&pSrc);
    pOut->GetPointer(&pDst);
    // The smaller of data and room limits the copy: 100 bytes into a 60-byte buffer copies 60 and
    // reports 60.
    LONG cb = std::min(pIn->GetActualDataLength(), pOut->GetSize());
    if (cb > 0)
        memcpy(pDst, pSrc, static_cast<size_t>(cb));
    pOut->SetActualDataLength(cb > 0 ? cb : 0);
    return hrTransform;
}

HRESULT CTestTransform::CheckInputType(const CMediaType *mtIn)
{
    // The entered event is signalled only when a gate is set. The wait has no limit, so the test
    // must open the gate.
    if (hCheckInputTypeGate)
    {
        if (hCheckInputTypeEntered)
            SetEvent(hCheckInputTypeEntered);
        WaitForSingleObject(hCheckInputTypeGate, INFINITE);
    }
    if (*mtIn->Type() != MEDIATYPE_Video || *mtIn->FormatType() != FORMAT_VideoInfo ||
        !FormatBlockAtLeast(mtIn, sizeof(VIDEOINFOHEADER)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    for (const GUID &subtype : refusedSubtypes)
        if (*mtIn->Subtype() == subtype)
            return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTestTransform::CheckTransform(const CMediaType *mtIn, const CMediaType *mtOut)
{
    if (*mtOut->FormatType() != FORMAT_VideoInfo)
        return E_INVALIDARG;
    const BYTE *pIn = FormatBlockAtLeast(mtIn, sizeof(VIDEOINFOHEADER));
    const BYTE *pOut = FormatBlockAtLeast(mtOut, sizeof(VIDEOINFOHEADER));
    if (!pIn || !pOut)
        return E_INVALIDARG;
    // Compares the bitmap header byte by byte and ignores what precedes it, such as the rectangles
    // and frame time. Heights of 240 and -240 therefore differ.
    size_t offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    return memcmp(pIn + offset, pOut + offset, sizeof(BITMAPINFOHEADER)) == 0 ? S_OK : E_INVALIDARG;
}

HRESULT CTestTransform::DecideBufferSize(IMemAllocator *pAllocator, ALLOCATOR_PROPERTIES *pProperties)
{
    // Requests are only raised: 0 buffers become 1, and a larger size already asked for stays.
    pProperties->cBuffers = std::max(1L, pProperties->cBuffers);
    pProperties->cbBuffer = std::max(static_cast<long>(m_nImageSize), pProperties->cbBuffer);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAllocator->SetProperties(pProperties, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed with less than was asked, so the granted size is checked too.
    return actual.cbBuffer < pProperties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTestTransform::GetMediaType(int iPosition, CMediaType *pMediaType)
{
    CAutoLock lock(&m_csFilterLock);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pInputPin->CurrentMediaType();
    return S_OK;
}

HRESULT CTestTransform::StartStreaming()
{
    InterlockedIncrement(&nStartStreamingCalls);
    if (hStartStreamingEntered)
        SetEvent(hStartStreamingEntered);
    if (hStartStreamingGate)
        WaitForSingleObject(hStartStreamingGate, INFINITE);
    // Read after the wait, so a test can still change the result while the gate holds the call.
    return hrStartStreaming;
}

HRESULT CTestTransform::StopStreaming()
{
    InterlockedIncrement(&nStopStreamingCalls);
    return hrStopStreaming;
}

} // namespace qxtest

namespace qxtest
{

HRESULT CTestTransform::BreakConnect(PIN_DIRECTION dir)
{
    if (dir == PINDIR_INPUT && bKeepOutputOnInputBreak)
        return S_OK;
    return CProcTransformFilter::BreakConnect(dir);
}

} // namespace qxtest
