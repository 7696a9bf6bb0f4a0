/*
 * Wraps the runtime's memory allocator: calls are forwarded to it, and GetBuffer also notes its
 * arguments in a list that Requests copies out. When asked to hide IMediaSample2, GetBuffer puts
 * each sample it obtains inside a CPlainSample, which forwards the sample methods but answers only
 * for IMediaSample and IUnknown. Ownership runs in one direction: the wrapper allocator holds the
 * inner allocator and each plain sample holds its inner sample, both released in the destructors.
 * The request list has its own lock, separate from the inner allocator's work.
 */
#include "RecordingAllocator.h"

#include <new>

namespace qxtest
{

namespace
{

// A sample that forwards IMediaSample to the runtime's sample and hides its
// other interfaces.
class CPlainSample
    : public CUnknown
    , public IMediaSample
{
  public:
    // Takes over the caller's reference to pInner without adding one; the destructor gives it
    // back.
    explicit CPlainSample(IMediaSample *pInner)
        : CUnknown("CPlainSample", nullptr)
        , m_pInner(pInner)
    {
    }
    // Runs on the wrapper's last Release. Letting go of the inner sample here is what returns its
    // buffer to the runtime's allocator, so a leaked wrapper keeps a buffer out of the pool.
    ~CPlainSample() override { m_pInner->Release(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IMediaSample)
            return GetInterface(static_cast<IMediaSample *>(this), ppv);
        // The base class knows only IUnknown, so a query for IMediaSample2 ends in E_NOINTERFACE
        // and the caller has to fall back to IMediaSample.
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // The pointer is the inner sample's own buffer; no data is copied.
    STDMETHODIMP GetPointer(BYTE **ppBuffer) override { return m_pInner->GetPointer(ppBuffer); }
    STDMETHODIMP_(LONG) GetSize() override { return m_pInner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd) override
    {
        return m_pInner->GetTime(pStart, pEnd);
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd) override
    {
        return m_pInner->SetTime(pStart, pEnd);
    }
    STDMETHODIMP IsSyncPoint() override { return m_pInner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return m_pInner->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return m_pInner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return m_pInner->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_pInner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(LONG n) override { return m_pInner->SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppType) override { return m_pInner->GetMediaType(ppType); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pType) override { return m_pInner->SetMediaType(pType); }
    STDMETHODIMP IsDiscontinuity() override { return m_pInner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return m_pInner->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG *pStart, LONGLONG *pEnd) override
    {
        return m_pInner->GetMediaTime(pStart, pEnd);
    }
    STDMETHODIMP SetMediaTime(LONGLONG *pStart, LONGLONG *pEnd) override
    {
        return m_pInner->SetMediaTime(pStart, pEnd);
    }

  private:
    IMediaSample *m_pInner;
};

} // namespace

HRESULT CRecordingAllocator::Create(bool bHideSample2, CRecordingAllocator **ppAllocator)
{
    *ppAllocator = nullptr;
    IMemAllocator *pInner = nullptr;
    // The calling thread must have initialized COM, or this fails and the error is returned with a
    // null allocator.
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void **>(&pInner));
    if (FAILED(hr))
        return hr;
    auto *p = new (std::nothrow) CRecordingAllocator(pInner, bHideSample2);
    if (!p)
    {
        // The constructor would have taken over this reference; without an object to own it, it
        // has to be released here.
        pInner->Release();
        return E_OUTOFMEMORY;
    }
    // CUnknown starts its count at zero, so this makes the one reference the caller receives.
    p->NonDelegatingAddRef();
    *ppAllocator = p;
    return S_OK;
}

CRecordingAllocator::CRecordingAllocator(IMemAllocator *pInner, bool bHideSample2)
    : CUnknown("CRecordingAllocator", nullptr)
    , m_pInner(pInner)
    , m_bHideSample2(bHideSample2)
{
}

CRecordingAllocator::~CRecordingAllocator()
{
    m_pInner->Release();
}

STDMETHODIMP CRecordingAllocator::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CRecordingAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual)
{
    return m_pInner->SetProperties(pRequest, pActual);
}

STDMETHODIMP CRecordingAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps)
{
    return m_pInner->GetProperties(pProps);
}

STDMETHODIMP CRecordingAllocator::Commit()
{
    return m_pInner->Commit();
}

STDMETHODIMP CRecordingAllocator::Decommit()
{
    return m_pInner->Decommit();
}

STDMETHODIMP CRecordingAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                                            REFERENCE_TIME *pEndTime, DWORD dwFlags)
{
    {
        // The lock covers only the recording. The inner GetBuffer can block until a sample is
        // free, and holding the lock across it would block Requests as well. Recording comes
        // first, so requests that fail or pass a null ppBuffer are listed too.
        CAutoLock lock(&m_csRequests);
        BufferRequest request;
        request.bHasStart = pStartTime != nullptr;
        // A missing time is stored as 0 with its flag false, which keeps it apart from a real time
        // of 0.
        request.tStart = pStartTime ? *pStartTime : 0;
        request.bHasStop = pEndTime != nullptr;
        request.tStop = pEndTime ? *pEndTime : 0;
        request.dwFlags = dwFlags;
        m_requests.push_back(request);
    }
    if (!ppBuffer)
        return E_POINTER;
    IMediaSample *pInner = nullptr;
    HRESULT hr = m_pInner->GetBuffer(&pInner, pStartTime, pEndTime, dwFlags);
    // On failure pInner is passed on as the inner call left it, and the error code is returned
    // unchanged.
    if (FAILED(hr) || !m_bHideSample2)
    {
        *ppBuffer = pInner;
        return hr;
    }
    auto *pPlain = new (std::nothrow) CPlainSample(pInner);
    if (!pPlain)
    {
        // No wrapper took over the sample, so it goes back to the pool here.
        pInner->Release();
        *ppBuffer = nullptr;
        return E_OUTOFMEMORY;
    }
    // The new wrapper has a count of zero; this query raises it to one, and that reference belongs
    // to the caller.
    return pPlain->NonDelegatingQueryInterface(IID_IMediaSample, reinterpret_cast<void **>(ppBuffer));
}

STDMETHODIMP CRecordingAllocator::ReleaseBuffer(IMediaSample *pBuffer)
{
    return m_pInner->ReleaseBuffer(pBuffer);
}

std::vector<BufferRequest> CRecordingAllocator::Requests()
{
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // go on requesting buffers.
    CAutoLock lock(&m_csRequests);
    return m_requests;
}

} // namespace qxtest
