// Every heap allocation the module under test makes, seen from outside: its
// imports of the C runtime's allocation functions, CoTaskMemAlloc and
// SysAllocString are redirected to counting versions. They keep the blocks
// the module allocated from the C runtime and still holds (so a leak is
// attributed to the module), and they can fail any chosen allocation.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qxrel
{

// Redirects the module's imports; false when none could be found.
bool InstallAllocationHooks(HMODULE hModule);

// Allocation calls the module has made since the hooks went in.
uint64_t ModuleAllocations();
// C runtime blocks allocated by the module and not yet freed.
long ModuleLiveBlocks();

// The allocation whose running number (ModuleAllocations() + 1 is the next)
// equals n fails; 0 for none.
void FailModuleAllocationNumber(uint64_t n);
// Every allocation after number n fails; 0 for none.
void FailModuleAllocationsAfter(uint64_t n);
void StopFailingModuleAllocations();
uint64_t ModuleAllocationFailures();

} // namespace qxrel
