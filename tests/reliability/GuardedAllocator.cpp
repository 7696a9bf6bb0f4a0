/*
 * Hands out media samples, each with a fresh buffer, and misbehaves as m_faults tells it to.
 * SetProperties fixes size and count, Commit opens GetBuffer, and GetBuffer counts the samples out
 * in m_nOutstanding until SampleReleased takes them back. One critical section guards this state;
 * it is let go during waits, since a release or a Decommit needs it to end them. Each sample out
 * also holds a reference, so the allocator lives at least as long as its last sample.
 */
#include "GuardedAllocator.h"

#include <new>

namespace qxrel
{

namespace
{

// Leaves the section on each way out of a scope. GetBuffer lets the section go by hand inside such
// a scope and must enter it again before the scope ends.
class CLock
{
  public:
    explicit CLock(CRITICAL_SECTION &cs)
        : m_cs(cs)
    {
        EnterCriticalSection(&m_cs);
    }
    ~CLock() { LeaveCriticalSection(&m_cs); }
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

  private:
    CRITICAL_SECTION &m_cs;
};

} // namespace

CGuardedAllocator *CGuardedAllocator::Create(bool bHideSample2)
{
    return new CGuardedAllocator(bHideSample2);
}

CGuardedAllocator::CGuardedAllocator(bool bHideSample2)
    : m_bHideSample2(bHideSample2)
    , m_hChanged(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    InitializeCriticalSection(&m_cs);
}

CGuardedAllocator::~CGuardedAllocator()
{
    CloseHandle(m_hChanged);
    DeleteCriticalSection(&m_cs);
}

STDMETHODIMP CGuardedAllocator::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator)
    {
        *ppv = static_cast<IMemAllocator *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGuardedAllocator::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CGuardedAllocator::Release()
{
    // The count is kept in a local because the object may be gone by the return.
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP CGuardedAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    CLock lock(m_cs);
    // Recorded before any check, so LastRequest shows refused requests too.
    m_request = *pRequest;
    if (FAILED(m_faults.hrSetProperties))
        return m_faults.hrSetProperties;
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_nOutstanding)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cbBuffer < 0 || pRequest->cBuffers < 0 || pRequest->cbAlign <= 0)
        return pRequest->cbAlign <= 0 ? VFW_E_BADALIGN : E_INVALIDARG;
    m_props = *pRequest;
    if (m_props.cBuffers == 0)
        m_props.cBuffers = 1;
    // The grant is cut but not below 0: with cbGrantShort 100, a request for 4096 bytes gets 3996
    // and one for 50 gets 0. The call still returns S_OK, so the caller learns of it only from
    // pActual.
    if (m_faults.cbGrantShort > 0)
        m_props.cbBuffer =
            m_props.cbBuffer > m_faults.cbGrantShort ? m_props.cbBuffer - m_faults.cbGrantShort : 0;
    *pActual = m_props;
    return S_OK;
}

STDMETHODIMP CGuardedAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps)
{
    if (!pProps)
        return E_POINTER;
    CLock lock(m_cs);
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CGuardedAllocator::Commit()
{
    CLock lock(m_cs);
    if (FAILED(m_faults.hrCommit))
        return m_faults.hrCommit;
    if (m_props.cbBuffer > m_cbCommitLimit)
        return E_OUTOFMEMORY;
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CGuardedAllocator::Decommit()
{
    CLock lock(m_cs);
    // Samples already out stay valid and counted; SetProperties keeps refusing until they are
    // back.
    m_bCommitted = false;
    SetEvent(m_hChanged);
    ResetEvent(m_hChanged);
    return S_OK;
}

STDMETHODIMP CGuardedAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                                          REFERENCE_TIME *pEndTime, DWORD dwFlags)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    LONG cb = 0;
    {
        CLock lock(m_cs);
        BufferRequest request;
        request.dwFlags = dwFlags;
        request.bStart = pStartTime != nullptr;
        request.bStop = pEndTime != nullptr;
        request.tStart = pStartTime ? *pStartTime : 0;
        request.tStop = pEndTime ? *pEndTime : 0;
        m_requests.push_back(request);
        // Found by index: the lock is let go while waiting below.
        const size_t index = m_requests.size() - 1;
        if (m_faults.nFailPercent && m_rng.Chance(m_faults.nFailPercent))
        {
            m_requests[index].outcome = BufferRequest::Failed;
            return m_faults.hrGetBuffer;
        }
        if (m_faults.nSlowPercent && m_rng.Chance(m_faults.nSlowPercent) && m_bCommitted)
        {
            // A slow buffer: the wait ends early when the allocator is decommitted.
            LeaveCriticalSection(&m_cs);
            const DWORD until = GetTickCount() + m_faults.nSlowMs;
            // IsCommitted takes the lock itself, which is why the section has been left before
            // this loop.
            while (static_cast<LONG>(until - GetTickCount()) > 0 && IsCommitted())
                WaitForSingleObject(m_hChanged, 5);
            EnterCriticalSection(&m_cs);
        }
        for (;;)
        {
            if (!m_bCommitted)
            {
                m_requests[index].outcome = BufferRequest::Refused;
                return VFW_E_NOT_COMMITTED;
            }
            if (m_nOutstanding < m_props.cBuffers)
                break;
            if (dwFlags & AM_GBF_NOWAIT)
            {
                m_requests[index].outcome = BufferRequest::Refused;
                return VFW_E_TIMEOUT;
            }
            LeaveCriticalSection(&m_cs);
            // The event is set and reset at once, so a thread not yet waiting misses it. The 5 ms
            // limit makes up for that: the loop looks at the state again anyway.
            WaitForSingleObject(m_hChanged, 5);
            EnterCriticalSection(&m_cs);
        }
        cb = m_props.cbBuffer;
        if (m_faults.nShortPercent && cb > 0 && m_rng.Chance(m_faults.nShortPercent))
        {
            cb = static_cast<LONG>(m_rng.Below(static_cast<uint64_t>(cb)));
            m_requests[index].outcome = BufferRequest::Short;
        }
        // The place is taken under the lock, before the sample is made, so two callers cannot both
        // get the last one. If the sample cannot be made, the place is given back below.
        ++m_nOutstanding;
    }
    CGuardedSample *pSample = CGuardedSample::Create(static_cast<size_t>(cb), this, m_bHideSample2);
    if (!pSample)
    {
        CLock lock(m_cs);
        --m_nOutstanding;
        return E_OUTOFMEMORY;
    }
    pSample->Reset();
    AddRef(); // each sample out holds the allocator
    *ppBuffer = pSample;
    return S_OK;
}

STDMETHODIMP CGuardedAllocator::ReleaseBuffer(IMediaSample *)
{
    // Nothing to do: samples come back through SampleReleased.
    return S_OK;
}

void CGuardedAllocator::SampleReleased(CGuardedSample *pSample)
{
    // The buffer goes at once: a filter that still used it would fault.
    delete pSample;
    {
        CLock lock(m_cs);
        --m_nOutstanding;
        SetEvent(m_hChanged);
        ResetEvent(m_hChanged);
    }
    // Comes last and outside the lock: it may delete the allocator, and the critical section with
    // it.
    Release();
}

void CGuardedAllocator::SetFaults(const AllocatorFaults &faults)
{
    CLock lock(m_cs);
    m_faults = faults;
    // Starts the random sequence again from the seed, so equal faults and equal calls give equal
    // failures.
    m_rng = CRng(faults.seed);
}

std::vector<BufferRequest> CGuardedAllocator::Requests()
{
    CLock lock(m_cs);
    return m_requests;
}

void CGuardedAllocator::ClearRequests()
{
    CLock lock(m_cs);
    m_requests.clear();
}

ALLOCATOR_PROPERTIES CGuardedAllocator::LastRequest()
{
    CLock lock(m_cs);
    return m_request;
}

LONG CGuardedAllocator::Outstanding()
{
    CLock lock(m_cs);
    return m_nOutstanding;
}

bool CGuardedAllocator::IsCommitted()
{
    CLock lock(m_cs);
    return m_bCommitted;
}

} // namespace qxrel
