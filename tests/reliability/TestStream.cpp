/*
 * Serves reads and writes from one byte vector with a single shared position, so a Write followed
 * by a Read continues where the Write ended. Read and Write first ask Touches whether the
 * requested span covers the failure offset, before any byte or the position moves. Seek and Write
 * grow the vector as needed, and new bytes are zero. Lifetime is by COM reference count, starting
 * at the one reference Create hands out.
 */
#include "TestStream.h"

#include <algorithm>
#include <cstring>

namespace qxrel
{

CTestStream *CTestStream::Create(const std::vector<BYTE> &bytes)
{
    return new CTestStream(bytes);
}

STDMETHODIMP CTestStream::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream)
    {
        *ppv = static_cast<IStream *>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CTestStream::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CTestStream::Release()
{
    const LONG n = InterlockedDecrement(&m_cRef);
    // Tests the local result, not m_cRef, because another thread may change the member after the
    // decrement.
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP CTestStream::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    if (pcbRead)
        *pcbRead = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    // The test uses the requested cb, not the bytes left. With the failure at offset 10 and the
    // position at 8, a read of 2 passes and a read of 4 fails; the position stays at 8, so a retry
    // fails too.
    if (Touches(cb))
        return m_hrFail;
    const size_t n = std::min<size_t>(cb, m_bytes.size() - m_pos);
    std::memcpy(pv, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    // A short read still delivers its n bytes and advances; only the return code is configurable,
    // so callers must compare the count.
    return n < cb ? m_hrShort : S_OK;
}

STDMETHODIMP CTestStream::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    if (Touches(cb))
        return m_hrFail;
    if (m_pos + cb > m_bytes.size())
        m_bytes.resize(m_pos + cb);
    std::memcpy(m_bytes.data() + m_pos, pv, cb);
    m_pos += cb;
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

STDMETHODIMP CTestStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    LONGLONG base = dwOrigin == STREAM_SEEK_SET   ? 0
                    : dwOrigin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_pos)
                                                  : static_cast<LONGLONG>(m_bytes.size());
    const LONGLONG to = base + dlibMove.QuadPart;
    if (to < 0)
        return STG_E_INVALIDFUNCTION;
    // A target past the end is allowed and extends the data with zeros, which keeps the position
    // within the vector for the next Read.
    m_pos = static_cast<size_t>(to);
    if (m_pos > m_bytes.size())
        m_bytes.resize(m_pos);
    if (plibNewPosition)
        plibNewPosition->QuadPart = m_pos;
    return S_OK;
}

STDMETHODIMP CTestStream::SetSize(ULARGE_INTEGER libNewSize)
{
    m_bytes.resize(static_cast<size_t>(libNewSize.QuadPart));
    return S_OK;
}

STDMETHODIMP CTestStream::CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestStream::Commit(DWORD)
{
    return S_OK;
}

STDMETHODIMP CTestStream::Revert()
{
    return E_NOTIMPL;
}

STDMETHODIMP CTestStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CTestStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CTestStream::Stat(STATSTG *pstatstg, DWORD)
{
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = m_bytes.size();
    return S_OK;
}

STDMETHODIMP CTestStream::Clone(IStream **ppstm)
{
    if (ppstm)
        *ppstm = nullptr;
    return E_NOTIMPL;
}

} // namespace qxrel
