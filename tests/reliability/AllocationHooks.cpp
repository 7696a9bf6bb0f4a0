/*
 * Patches the import table of one loaded module so that its allocation calls pass through hooks,
 * while the rest of the process keeps calling the real functions. InstallAllocationHooks prepares
 * the live set, saves the original addresses and swaps in the hooks. An allocating hook asks
 * ShouldFail, which numbers the call and compares it with the thresholds the campaign sets, then
 * returns null or forwards the call. C runtime blocks are also entered in CLiveSet and taken out
 * when freed. Threads share the counters through interlocked operations and the set through its
 * lock.
 */
#include "AllocationHooks.h"

#include <cstring>

#include <oleauto.h>

namespace qxrel
{

namespace
{

using MallocFn = void *(__cdecl *)(size_t);
using CallocFn = void *(__cdecl *)(size_t, size_t);
using ReallocFn = void *(__cdecl *)(void *, size_t);
using FreeFn = void(__cdecl *)(void *);
using AlignedMallocFn = void *(__cdecl *)(size_t, size_t);
using AlignedReallocFn = void *(__cdecl *)(void *, size_t, size_t);
using CoTaskMemAllocFn = LPVOID(WINAPI *)(SIZE_T);
using CoTaskMemReallocFn = LPVOID(WINAPI *)(LPVOID, SIZE_T);
using SysAllocStringFn = BSTR(WINAPI *)(const OLECHAR *);
using SysAllocStringLenFn = BSTR(WINAPI *)(const OLECHAR *, UINT);

// The real functions, null until the matching import is patched. A hook is reached only through a
// patched slot, and the original is saved before the slot changes.
MallocFn g_malloc;
CallocFn g_calloc;
ReallocFn g_realloc;
FreeFn g_free;
AlignedMallocFn g_alignedMalloc;
AlignedReallocFn g_alignedRealloc;
FreeFn g_alignedFree;
CoTaskMemAllocFn g_coTaskMemAlloc;
CoTaskMemReallocFn g_coTaskMemRealloc;
SysAllocStringFn g_sysAllocString;
SysAllocStringLenFn g_sysAllocStringLen;

volatile LONGLONG g_nAllocations = 0;
// Both thresholds are running allocation numbers. Numbering starts at 1, which leaves 0 free to
// mean that nothing fails.
volatile LONGLONG g_nFailAt = 0;
volatile LONGLONG g_nFailAfter = 0;
volatile LONGLONG g_nFailures = 0;

// Must be called exactly once for each allocation, since the call itself gives it its number.
// Allocations made to fail are numbered too. With g_nFailAt 7 only the seventh fails; with
// g_nFailAfter 7 the eighth is the first to fail.
bool ShouldFail()
{
    const LONGLONG n = InterlockedIncrement64(&g_nAllocations);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read, as a plain 64-bit read may
    // tear in a 32-bit process.
    const LONGLONG at = InterlockedCompareExchange64(&g_nFailAt, 0, 0);
    const LONGLONG after = InterlockedCompareExchange64(&g_nFailAfter, 0, 0);
    if ((at && n == at) || (after && n > after))
    {
        InterlockedIncrement64(&g_nFailures);
        return true;
    }
    return false;
}

// The live blocks: an open-addressing set in memory of its own (not the heap
// being counted), with backward-shift deletion so that it never fills with
// tombstones.
class CLiveSet
{
  public:
    // Probes from the home slot to the block itself or the first empty slot, so an address already
    // present is not counted twice. The probe relies on there being an empty slot: the set must
    // hold fewer than 2^20 blocks.
    void Add(void *p)
    {
        if (!p || !Ready())
            return;
        EnterCriticalSection(&m_cs);
        size_t i = Slot(p);
        while (m_slots[i] && m_slots[i] != p)
            i = (i + 1) & kMask;
        if (!m_slots[i])
        {
            m_slots[i] = p;
            ++m_nLive;
        }
        LeaveCriticalSection(&m_cs);
    }
    // An address that is not in the set, such as a block allocated before the hooks went in,
    // changes nothing.
    void Remove(void *p)
    {
        if (!p || !Ready())
            return;
        EnterCriticalSection(&m_cs);
        size_t i = Slot(p);
        while (m_slots[i] && m_slots[i] != p)
            i = (i + 1) & kMask;
        if (m_slots[i])
        {
            m_slots[i] = nullptr;
            --m_nLive;
            // Pull later members of the run back over the hole.
            size_t hole = i;
            for (size_t j = (i + 1) & kMask; m_slots[j]; j = (j + 1) & kMask)
            {
                const size_t home = Slot(m_slots[j]);
                // An entry may move into the hole only if its home slot does not lie after the
                // hole and up to j, going round the end of the table. Say slots 5, 6 and 7 hold
                // entries with homes 5, 5 and 7, and slot 5 is cleared: the entry in 6 moves to 5,
                // or a lookup would stop at the hole and miss it, while the entry in 7 stays,
                // being at home.
                const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
                if (movable)
                {
                    m_slots[hole] = m_slots[j];
                    m_slots[j] = nullptr;
                    hole = j;
                }
            }
        }
        LeaveCriticalSection(&m_cs);
    }
    long Live()
    {
        if (!Ready())
            return 0;
        EnterCriticalSection(&m_cs);
        const long n = m_nLive;
        LeaveCriticalSection(&m_cs);
        return n;
    }
    // Has to run before the first hook can be called. Until m_slots is set, Add and Remove do
    // nothing and Live answers 0.
    bool Init()
    {
        InitializeCriticalSection(&m_cs);
        // Fresh pages from VirtualAlloc are zeroed, so every slot starts out empty.
        m_slots = static_cast<void **>(
            VirtualAlloc(nullptr, sizeof(void *) * (kMask + 1), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        return m_slots != nullptr;
    }

  private:
    // The slot count is a power of two so that masking can replace the remainder, both in Slot and
    // where a probe wraps round.
    static constexpr size_t kMask = (1u << 20) - 1;
    bool Ready() const { return m_slots != nullptr; }
    // Heap addresses are aligned, so their low bits hardly differ; the higher bits are mixed in to
    // spread the blocks over the table.
    static size_t Slot(void *p)
    {
        uint64_t h = reinterpret_cast<uintptr_t>(p);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
        return static_cast<size_t>(h) & kMask;
    }

    CRITICAL_SECTION m_cs;
    void **m_slots = nullptr;
    long m_nLive = 0;
};

CLiveSet g_live;

void *__cdecl HookMalloc(size_t cb)
{
    if (ShouldFail())
        return nullptr;
    void *p = g_malloc(cb);
    g_live.Add(p);
    return p;
}

void *__cdecl HookCalloc(size_t n, size_t cb)
{
    if (ShouldFail())
        return nullptr;
    void *p = g_calloc(n, cb);
    g_live.Add(p);
    return p;
}

void *__cdecl HookRealloc(void *p, size_t cb)
{
    // A size of 0 frees the block, so it is neither counted nor made to fail.
    if (cb && ShouldFail())
        return nullptr; // the old block stays as it was
    void *q = g_realloc(p, cb);
    // After a real failure the old block is still held and must stay in the set. The removal comes
    // before the Add below because the block may have been resized in place, with q equal to p.
    if (q || cb == 0)
        g_live.Remove(p);
    g_live.Add(q);
    return q;
}

void __cdecl HookFree(void *p)
{
    // Taken out before it is freed: afterwards another thread could be given the same address, and
    // removing it then would drop that thread's new block.
    g_live.Remove(p);
    g_free(p);
}

void *__cdecl HookAlignedMalloc(size_t cb, size_t alignment)
{
    if (ShouldFail())
        return nullptr;
    void *p = g_alignedMalloc(cb, alignment);
    g_live.Add(p);
    return p;
}

void *__cdecl HookAlignedRealloc(void *p, size_t cb, size_t alignment)
{
    if (cb && ShouldFail())
        return nullptr;
    void *q = g_alignedRealloc(p, cb, alignment);
    if (q || cb == 0)
        g_live.Remove(p);
    g_live.Add(q);
    return q;
}

void __cdecl HookAlignedFree(void *p)
{
    g_live.Remove(p);
    g_alignedFree(p);
}

// Task memory and strings are handed to callers, who free them: they are
// counted and can fail, but are not kept as the module's own.
LPVOID WINAPI HookCoTaskMemAlloc(SIZE_T cb)
{
    return ShouldFail() ? nullptr : g_coTaskMemAlloc(cb);
}

LPVOID WINAPI HookCoTaskMemRealloc(LPVOID p, SIZE_T cb)
{
    return cb && ShouldFail() ? nullptr : g_coTaskMemRealloc(p, cb);
}

BSTR WINAPI HookSysAllocString(const OLECHAR *psz)
{
    return ShouldFail() ? nullptr : g_sysAllocString(psz);
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR *psz, UINT cch)
{
    return ShouldFail() ? nullptr : g_sysAllocStringLen(psz, cch);
}

struct Hook
{
    const char *dll;
    const char *name;
    void *replacement;
    void **original;
};

const Hook kHooks[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void *>(HookMalloc), reinterpret_cast<void **>(&g_malloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void *>(HookCalloc), reinterpret_cast<void **>(&g_calloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void *>(HookRealloc), reinterpret_cast<void **>(&g_realloc)},
    {"msvcrt.dll", "free", reinterpret_cast<void *>(HookFree), reinterpret_cast<void **>(&g_free)},
    {"msvcrt.dll", "_aligned_malloc", reinterpret_cast<void *>(HookAlignedMalloc),
     reinterpret_cast<void **>(&g_alignedMalloc)},
    {"msvcrt.dll", "_aligned_realloc", reinterpret_cast<void *>(HookAlignedRealloc),
     reinterpret_cast<void **>(&g_alignedRealloc)},
    {"msvcrt.dll", "_aligned_free", reinterpret_cast<void *>(HookAlignedFree),
     reinterpret_cast<void **>(&g_alignedFree)},
    {"ole32.dll", "CoTaskMemAlloc", reinterpret_cast<void *>(HookCoTaskMemAlloc),
     reinterpret_cast<void **>(&g_coTaskMemAlloc)},
    {"ole32.dll", "CoTaskMemRealloc", reinterpret_cast<void *>(HookCoTaskMemRealloc),
     reinterpret_cast<void **>(&g_coTaskMemRealloc)},
    {"oleaut32.dll", "SysAllocString", reinterpret_cast<void *>(HookSysAllocString),
     reinterpret_cast<void **>(&g_sysAllocString)},
    {"oleaut32.dll", "SysAllocStringLen", reinterpret_cast<void *>(HookSysAllocStringLen),
     reinterpret_cast<void **>(&g_sysAllocStringLen)},
};

} // namespace

// Expects a module already mapped by the loader, as the offsets in its headers are added to its
// load address. Call it once per module: a second pass would save the hooks as the originals, and
// they would then call themselves.
bool InstallAllocationHooks(HMODULE hModule)
{
    if (!g_live.Init())
        return false;
    auto *base = reinterpret_cast<BYTE *>(hModule);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    int patched = 0;
    for (auto *desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         desc->Name; ++desc)
    {
        const char *dll = reinterpret_cast<const char *>(base + desc->Name);
        // Without the separate name table the imports can no longer be identified, since the
        // loader has overwritten the other table with addresses.
        if (!desc->OriginalFirstThunk)
            continue;
        auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + desc->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->FirstThunk);
        // The two tables run in parallel: names says what was imported, slots holds the address
        // the module calls through.
        for (; names->u1.AddressOfData; ++names, ++slots)
        {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            const char *name = reinterpret_cast<const char *>(byName->Name);
            for (const Hook &hook : kHooks)
            {
                // DLL names are compared without regard to case, as import tables spell them
                // differently; function names are case-sensitive.
                if (lstrcmpiA(hook.dll, dll) != 0 || std::strcmp(hook.name, name) != 0)
                    continue;
                DWORD old = 0;
                // The import table may be read-only once the module is loaded, so the page is
                // opened for the write and its old protection put back.
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old);
                *hook.original = reinterpret_cast<void *>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.replacement);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                ++patched;
            }
        }
    }
    // One patched import is enough for success; it does not mean that every entry of kHooks was
    // found.
    return patched > 0;
}

uint64_t ModuleAllocations()
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(&g_nAllocations, 0, 0));
}

long ModuleLiveBlocks()
{
    return g_live.Live();
}

void FailModuleAllocationNumber(uint64_t n)
{
    InterlockedExchange64(&g_nFailAt, static_cast<LONGLONG>(n));
}

void FailModuleAllocationsAfter(uint64_t n)
{
    InterlockedExchange64(&g_nFailAfter, static_cast<LONGLONG>(n));
}

void StopFailingModuleAllocations()
{
    InterlockedExchange64(&g_nFailAt, 0);
    InterlockedExchange64(&g_nFailAfter, 0);
}

uint64_t ModuleAllocationFailures()
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(&g_nFailures, 0, 0));
}

} // namespace qxrel
