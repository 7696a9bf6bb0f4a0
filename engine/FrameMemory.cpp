#include "FrameMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace qx
{

namespace
{
std::atomic<int> g_allocationsLeft{-1};
}

void SetAllocationFailureAfter(int successes)
{
    g_allocationsLeft.store(successes < 0 ? -1 : successes);
}

bool AllocationShouldFail()
{
    int left = g_allocationsLeft.load();
    while (left >= 0)
    {
        if (left == 0)
            return true;
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1))
            return false;
    }
    return false;
}

uint8_t *AllocateFrameBuffer(size_t cb)
{
    if (AllocationShouldFail())
        return nullptr;
    const size_t size = cb == 0 ? 1 : cb;
    // Straight from the C runtime: the C++ library's nothrow aligned new
    // throws and catches inside, and an exception thrown while memory is
    // exhausted never ends under this runtime.
#if defined(_WIN32)
    void *p = _aligned_malloc(size, kFrameAlignment);
#else
    if (size > SIZE_MAX - kFrameAlignment)
        return nullptr;
    void *p =
        std::aligned_alloc(kFrameAlignment, (size + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment);
#endif
    if (p)
        std::memset(p, 0, size);
    return static_cast<uint8_t *>(p);
}

void FreeFrameBuffer(uint8_t *p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

} // namespace qx
