// Frame buffers and ring nodes, allocated only at the start of streaming or on
// a settings change. Allocation failures can be injected so that every
// out-of-memory path can be tested.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx
{

// Buffers are aligned for the widest vector kernel.
constexpr size_t kFrameAlignment = 64;

// A zero-filled buffer of cb bytes (at least one byte is reserved), or null.
uint8_t *AllocateFrameBuffer(size_t cb);
void FreeFrameBuffer(uint8_t *p);

// Test hook: after `successes` more allocations every allocation fails;
// a negative value turns failures off again.
void SetAllocationFailureAfter(int successes);

// True when the allocation about to be made is to fail (consumes one success).
bool AllocationShouldFail();

} // namespace qx
