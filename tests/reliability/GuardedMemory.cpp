/*
 * Places data so that its last byte touches a no-access page, and builds media types whose format
 * block lives in such memory. CGuardedBlock owns one VirtualAlloc region and hands it over by
 * swapping fields. CGuardedMediaType keeps pbFormat pointing into the block it owns, so code that
 * replaces the block has to set that pointer along with it.
 */
#include "GuardedMemory.h"

#include <cstring>
#include <utility>

namespace qxrel
{

namespace
{

size_t PageSize()
{
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

} // namespace

CGuardedBlock::CGuardedBlock(CGuardedBlock &&other) noexcept
{
    *this = std::move(other);
}

CGuardedBlock &CGuardedBlock::operator=(CGuardedBlock &&other) noexcept
{
    if (this != &other)
    {
        Free();
        std::swap(m_pBase, other.m_pBase);
        std::swap(m_pData, other.m_pData);
        std::swap(m_cb, other.m_cb);
        std::swap(m_cbReserved, other.m_cbReserved);
    }
    return *this;
}

bool CGuardedBlock::Allocate(size_t cb)
{
    Free();
    const size_t page = PageSize();
    // Rounds up to whole pages: with 4096-byte pages, 100 gives 4096 and 0 gives 0. A cb near the
    // top of size_t wraps round to a small value, which the next test refuses.
    const size_t cbData = (cb + page - 1) / page * page;
    if (cbData < cb)
        return false;
    const size_t cbTotal = cbData + page;
    auto *base =
        static_cast<BYTE *>(VirtualAlloc(nullptr, cbTotal, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base)
        return false;
    DWORD old = 0;
    VirtualProtect(base + cbData, page, PAGE_NOACCESS, &old);
    m_pBase = base;
    m_cbReserved = cbTotal;
    // With cb 100 and 4096-byte pages this is base + 3996, so the alignment of the data depends on
    // cb.
    m_pData = base + cbData - cb;
    m_cb = cb;
    return true;
}

void CGuardedBlock::Free()
{
    if (m_pBase)
        VirtualFree(m_pBase, 0, MEM_RELEASE);
    m_pBase = m_pData = nullptr;
    m_cb = m_cbReserved = 0;
}

void CGuardedBlock::Revoke()
{
    if (m_pBase && m_cbReserved > PageSize())
    {
        DWORD old = 0;
        VirtualProtect(m_pBase, m_cbReserved - PageSize(), PAGE_NOACCESS, &old);
    }
}

CGuardedMediaType::CGuardedMediaType()
    : m_mt{}
{
}

CGuardedMediaType::CGuardedMediaType(const AM_MEDIA_TYPE &mt)
    : m_mt(mt)
{
    // Cleared before anything can fail, so the source's block is not shared even when the
    // allocation does not succeed.
    m_mt.pUnk = nullptr;
    m_mt.pbFormat = nullptr;
    const ULONG cb = mt.cbFormat;
    if (mt.pbFormat)
    {
        BYTE *p = AllocFormat(cb);
        if (p && cb)
            std::memcpy(p, mt.pbFormat, cb);
    }
}

CGuardedMediaType::CGuardedMediaType(const CGuardedMediaType &other)
    : CGuardedMediaType(other.m_mt)
{
}

CGuardedMediaType &CGuardedMediaType::operator=(const CGuardedMediaType &other)
{
    if (this != &other)
    {
        CGuardedMediaType copy(other);
        // This takes over the copy's pbFormat, which stays valid because the move below passes on
        // the region at the same address.
        m_mt = copy.m_mt;
        m_format = std::move(copy.m_format);
        copy.m_mt.pbFormat = nullptr;
    }
    return *this;
}

BYTE *CGuardedMediaType::AllocFormat(ULONG cb, bool bNullFormat)
{
    m_format.Free();
    m_mt.cbFormat = cb;
    m_mt.pbFormat = nullptr;
    if (bNullFormat || !m_format.Allocate(cb))
        return nullptr;
    std::memset(m_format.Data(), 0, cb);
    m_mt.pbFormat = m_format.Data();
    return m_mt.pbFormat;
}

} // namespace qxrel
