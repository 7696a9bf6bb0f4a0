#include "FrameMemory.h"

#include <atomic>
#include <cstring>
#include <new>

namespace qx {

namespace {
std::atomic<int> g_allocationsLeft{-1};
}

void SetAllocationFailureAfter(int successes)
{
    g_allocationsLeft.store(successes < 0 ? -1 : successes);
}

bool AllocationShouldFail()
{
    int left = g_allocationsLeft.load();
    while (left >= 0) {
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
    void *p = ::operator new(size, std::align_val_t(kFrameAlignment), std::nothrow);
    if (p)
        std::memset(p, 0, size);
    return static_cast<uint8_t *>(p);
}

void FreeFrameBuffer(uint8_t *p)
{
    if (p)
        ::operator delete(p, std::align_val_t(kFrameAlignment));
}

} // namespace qx
