// Memory that ends at a no-access page: the data is placed flush against the
// guard, so reading or writing even one byte past its end faults at once.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>

namespace qxrel
{

class CGuardedBlock
{
  public:
    CGuardedBlock() = default;
    explicit CGuardedBlock(size_t cb) { Allocate(cb); }
    ~CGuardedBlock() { Free(); }
    CGuardedBlock(const CGuardedBlock &) = delete;
    CGuardedBlock &operator=(const CGuardedBlock &) = delete;
    CGuardedBlock(CGuardedBlock &&other) noexcept;
    CGuardedBlock &operator=(CGuardedBlock &&other) noexcept;

    // cb bytes (0 is allowed: the pointer is then the guard page itself);
    // false when the address space cannot be had.
    bool Allocate(size_t cb);
    void Free();
    // Makes the data itself no-access too (a buffer that must not be touched
    // any more, as after a sample's release).
    void Revoke();

    BYTE *Data() const { return m_pData; }
    size_t Size() const { return m_cb; }

  private:
    BYTE *m_pBase = nullptr;
    BYTE *m_pData = nullptr;
    size_t m_cb = 0;
    size_t m_cbReserved = 0;
};

// A media type whose format block ends at a guard page. The AM_MEDIA_TYPE
// itself is an ordinary structure; pUnk is always null.
class CGuardedMediaType
{
  public:
    CGuardedMediaType();
    CGuardedMediaType(const CGuardedMediaType &other);
    CGuardedMediaType &operator=(const CGuardedMediaType &other);
    ~CGuardedMediaType() = default;

    // The fields of mt with a guarded copy of cbFormat bytes of its block.
    explicit CGuardedMediaType(const AM_MEDIA_TYPE &mt);
    // A block of cb bytes, zeroed (pbFormat null when bNullFormat).
    BYTE *AllocFormat(ULONG cb, bool bNullFormat = false);

    AM_MEDIA_TYPE *Get() { return &m_mt; }
    const AM_MEDIA_TYPE *Get() const { return &m_mt; }
    AM_MEDIA_TYPE &operator*() { return m_mt; }
    AM_MEDIA_TYPE *operator->() { return &m_mt; }
    const AM_MEDIA_TYPE *operator->() const { return &m_mt; }

  private:
    AM_MEDIA_TYPE m_mt;
    CGuardedBlock m_format;
};

} // namespace qxrel
