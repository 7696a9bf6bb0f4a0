// An IStream over bytes in memory that can fail on purpose: a read or write
// that reaches a chosen offset fails with a chosen error and moves nothing,
// and a read at the end can answer S_OK or S_FALSE, as streams differ there.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <vector>

namespace qxrel
{

class CTestStream : public IStream
{
  public:
    // With one reference.
    static CTestStream *Create(const std::vector<BYTE> &bytes);

    // Reads and writes that touch byte `offset` fail with hr; SIZE_MAX for none.
    void FailAt(size_t offset, HRESULT hr)
    {
        m_failAt = offset;
        m_hrFail = hr;
    }
    void ShortReadAnswer(HRESULT hr) { m_hrShort = hr; }
    const std::vector<BYTE> &Bytes() const { return m_bytes; }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

  private:
    explicit CTestStream(const std::vector<BYTE> &bytes)
        : m_bytes(bytes)
    {
    }
    virtual ~CTestStream() = default;
    bool Touches(size_t cb) const
    {
        return m_failAt != SIZE_MAX && m_failAt >= m_pos && m_failAt < m_pos + cb;
    }

    volatile LONG m_cRef = 1;
    std::vector<BYTE> m_bytes;
    size_t m_pos = 0;
    size_t m_failAt = SIZE_MAX;
    HRESULT m_hrFail = STG_E_READFAULT;
    HRESULT m_hrShort = S_OK;
};

} // namespace qxrel
